// A CUPS queue over one kept connection to its scheduler: the queue's
// state, raw jobs, and our jobs' progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/host/printer/host_lookup.h"
#include "platform/host/printer/printer_cups_library.h"
#include "platform/host/printer/printer_cups_status.h"
#include "platform/host/printer/printer_ipp_capabilities.h"

namespace host {

// Where the queue is: an IPP printer's path on a named server (any IPP
// printer, a CUPS server's /printers/NAME or /classes/NAME), or a queue on
// the user's own scheduler (server empty: found as libcups finds it), the
// queue empty for the user's default destination.
struct QueueAddress {
    std::string server;
    uint16_t port = 0;
    std::string path;  // the printer's path, its escapes undone; empty for a queue
    std::string queue;
    bool encrypted = false;  // TLS whatever the user's configuration says
};

// One of our jobs as the scheduler lists it.
struct QueueJob {
    int id = 0;
    // Empty once the scheduler has put a finished job's attributes away
    // (CUPS does so about a second after it completes; the job's own
    // Get-Job-Attributes still has it).
    std::string name;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    bool printer_stopped = false;  // pending on a stopped queue
    // job-state-reasons, to tell the user why it did not print.
    std::vector<std::string> reasons;
    // The printer has begun on it (processing, or stopped part-way).
    bool begun = false;
};

// How a Print-Job's answer stands.
enum class PrintAnswer {
    waiting,  // not come yet
    made,     // the job is made; its id is given
    refused,  // the scheduler made no job
    busy,     // the printer, busy with another job, made none: send it again after that job
    lost,     // the connection broke: whether a job was made is unknown
};

// How a Cancel-Job went.
enum class Cancelled { yes, finished, unanswered };

class CupsQueue {
public:
    // bound limits both making the connection and each answer on it.
    CupsQueue(const CupsLibrary& cups, QueueAddress address, std::chrono::milliseconds bound);
    ~CupsQueue();
    CupsQueue(const CupsQueue&) = delete;
    CupsQueue& operator=(const CupsQueue&) = delete;

    // One Get-Printer-Attributes; not found when the scheduler cannot be
    // reached or has no such queue. A printer that cannot take our bytes
    // as they are (it lists no such format, or refused them) reads not
    // accepting jobs.
    QueueReport report();
    // Sends one Print-Job holding all the bytes, in the format the printer
    // lists for them, without banners and never held, and does not wait
    // for its answer (print_answer gives it); false when it could not be
    // sent, or the printer takes no format that our bytes can go as. The
    // scheduler itself cancels the job if it has not finished within
    // cancel_after of starting (even after the program has ended). Each of
    // these attributes goes only where the printer knows it.
    bool send_print(std::span<const uint8_t> bytes, const std::string& name, std::chrono::milliseconds cancel_after);
    // The sent Print-Job's answer, waited for at most bound; the job's id
    // in job when made. Nothing else may be asked before it has come. A
    // printer that refuses the bytes in their format is not sent them in
    // it again.
    PrintAnswer print_answer(std::chrono::milliseconds bound, int& job);
    // Every job of the user's on the queue, finished or not, in one
    // Get-Jobs; nullopt when the scheduler did not answer.
    std::optional<std::vector<QueueJob>> our_jobs();
    // One job by its id; false when the scheduler did not answer, found
    // empty when it does not know the job.
    bool job(int id, std::optional<QueueJob>& found);
    // Cancels a job; finished when it had ended.
    Cancelled cancel(int job);
    // Drops the connection; the next call connects again.
    void disconnect();

private:
    // The connection, and the queue's name and address on it.
    bool connect();
    // The connection to the server, its name looked up in the background
    // (a scheduler on a local socket needs none).
    http_t* connect_to(const std::string& server, int port);
    // A request about the queue, from the user, of the given operation.
    ipp_t* request(ipp_op_t operation) const;
    // The answer to a request that make builds, or null. A broken
    // connection is made again and the request sent once more, since a
    // scheduler closes connections that stay idle.
    ipp_t* ask(const std::function<ipp_t*()>& make);
    // Whether the last request was answered with success.
    bool succeeded() const;
    // The jobs in an answer, one per job group.
    std::vector<QueueJob> read_jobs(ipp_t* response) const;
    // A Get-Printer-Attributes for the names, and what the printer takes
    // when this connection has not learnt it yet.
    ipp_t* printer_attributes(std::span<const char* const> names);
    // What the printer takes, as its answer says.
    void learn_capabilities(ipp_t* response);
    // Whether our bytes can go to the printer in a format it takes.
    bool takes_our_bytes() const;

    const CupsLibrary& cups_;
    QueueAddress address_;
    std::chrono::milliseconds bound_;
    std::optional<HostLookup> lookup_;
    std::string looked_up_;  // the server and port that lookup_ is for
    http_t* http_ = nullptr;
    bool fresh_ = false;    // the connection has not been used yet
    std::string uri_host_;  // the scheduler as URIs name it
    int uri_port_ = 0;
    std::string queue_;     // the address's queue, or the default destination
    std::string uri_;       // printer-uri
    std::string resource_;  // the queue's path on the scheduler
    // What the printer takes, learnt at the first look on each connection
    // (a Print-Job on a connection made again goes by what the last one
    // learnt, with no request before it); the format of the Print-Job
    // whose answer is awaited; the format in which the printer refused our
    // bytes, if it did.
    std::optional<PrinterCapabilities> capabilities_;
    bool learnt_here_ = false;
    std::string sent_format_;
    std::string refused_format_;
};

}  // namespace host
