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

namespace host {

// Where the queue is: on the user's own scheduler (server empty: found as
// libcups finds it) or on a named one; the queue empty for the user's
// default destination.
struct QueueAddress {
    std::string server;
    uint16_t port = 0;
    std::string queue;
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
};

// How a Print-Job's answer stands.
enum class PrintAnswer {
    waiting,  // not come yet
    made,     // the job is made; its id is given
    refused,  // the scheduler made no job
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
    // reached or has no such queue.
    QueueReport report();
    // Sends one Print-Job holding all the bytes, raw, without banners and
    // never held, and does not wait for its answer (print_answer gives
    // it); false when it could not be sent. The scheduler itself cancels
    // the job if it has not finished within cancel_after of starting
    // (even after the program has ended).
    bool send_print(std::span<const uint8_t> bytes, const std::string& name, std::chrono::milliseconds cancel_after);
    // The sent Print-Job's answer, waited for at most bound; the job's id
    // in job when made. Nothing else may be asked before it has come.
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
};

}  // namespace host
