// A CUPS queue over one kept connection to its scheduler: the queue's
// state, raw jobs, and our jobs' progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/host/printer/host_lookup.h"
#include "platform/host/printer/printer_cups_library.h"
#include "platform/host/printer/printer_cups_status.h"
#include "platform/host/printer/printer_ipp_capabilities.h"
#include "platform/host/printer/socket_deadline.h"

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
    // job-state-reasons ("printer-stopped": pending on a stopped queue),
    // to tell the user why it did not print.
    std::vector<std::string> reasons;
    // The printer has begun on it (processing, or stopped part-way).
    bool begun = false;
};

// How a Print-Job's answer stands.
enum class PrintAnswer {
    waiting,  // not come yet
    made,     // the job is made; its id is given
    refused,  // an IPP answer says that no job was made
    busy,     // the printer, busy with another job, made none: send it again after that job
    // Whether a job was made is unknown: the connection broke, the answer
    // was cut, garbled, not IPP (an HTTP error from a gateway that may have
    // passed the job on), late past its bound, or gave no job id.
    lost,
};

// The jobs in a Get-Jobs or Get-Job-Attributes answer, one per job group;
// nullopt when a job in it has no job id or job state that can be read.
std::optional<std::vector<QueueJob>> read_jobs(const CupsLibrary& cups, ipp_t* response);

// What requests about the printer carry and where they go.
struct PrinterUri {
    std::string uri;       // printer-uri: ipps for a printer reached over TLS
    std::string resource;  // the path requests are posted to, escaped as in the URI
};
// The printer's URI on the server host:port (a scheduler's local socket is
// localhost), its path escaped; a queue on a scheduler is its
// /printers/QUEUE. nullopt when the library cannot assemble it (too long)
// or read it back.
std::optional<PrinterUri> printer_uri(const CupsLibrary& cups, const QueueAddress& address, const std::string& host,
                                      int port, const std::string& queue);

// Why the address cannot be sent to the printer as a printer-uri (too long
// once escaped, or not a URI the library can read back), as the end of a
// line for standard error; empty when it can. A queue on the user's own
// scheduler is checked against the scheduler named now.
std::string printer_uri_problem(const CupsLibrary& cups, const QueueAddress& address);

// How a Cancel-Job went.
enum class Cancelled { yes, finished, unanswered };

class CupsQueue {
public:
    // bound limits each request as a whole: the connection made when it
    // needs one, the request sent, and its whole answer, whatever the
    // server's pace.
    CupsQueue(const CupsLibrary& cups, QueueAddress address, std::chrono::milliseconds bound);
    ~CupsQueue();
    CupsQueue(const CupsQueue&) = delete;
    CupsQueue& operator=(const CupsQueue&) = delete;

    // One Get-Printer-Attributes; not found when the scheduler cannot be
    // reached, has no such queue, or gives an answer that cannot be read
    // (an HTTP error, cut, garbled, no printer state). A printer that cannot take our bytes
    // as they are (it lists no such format, or refused them) reads not
    // accepting jobs.
    QueueReport report();
    // Sends one Print-Job holding all the bytes, in the format the printer
    // lists for them, without banners and never held, and does not wait
    // for its answer (print_answer gives it); false when it could not be
    // sent whole, or the printer takes no format that our bytes can go as.
    // The
    // scheduler itself cancels the job if it has not finished within
    // cancel_after of starting (even after the program has ended). Each of
    // these attributes goes only where the printer knows it.
    bool send_print(std::span<const uint8_t> bytes, const std::string& name, std::chrono::milliseconds cancel_after);
    // The sent Print-Job's answer, waited for at most bound; the job's id
    // in job when made. An answer that has begun is read whole within the
    // bound (or a quarter of the request bound if more), else it is lost.
    // Nothing else may be asked before it has come. A printer that refuses
    // the bytes in their format is not sent them in it again.
    PrintAnswer print_answer(std::chrono::milliseconds bound, int& job);
    // Every job of the user's on the queue, finished or not, in one
    // Get-Jobs; nullopt when the scheduler did not answer, or its answer
    // cannot be read (see read_jobs).
    std::optional<std::vector<QueueJob>> our_jobs();
    // One job by its id; false when the scheduler did not answer or its
    // answer cannot be read, found empty when it does not know the job.
    bool job(int id, std::optional<QueueJob>& found);
    // Cancels a job; finished when it had ended.
    Cancelled cancel(int job);
    // Drops the connection; the next call connects again.
    void disconnect();

private:
    struct IppDeleter {
        decltype(&ippDelete) free;
        void operator()(ipp_t* message) const { free(message); }
    };
    using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;
    using Clock = SocketDeadline::Clock;

    IppMessage owned(ipp_t* message) const { return IppMessage(message, IppDeleter{cups_.ipp_delete}); }
    // The connection, and the queue's name and address on it, made by the
    // deadline.
    bool connect(Clock::time_point deadline);
    // The connection to the server, its name looked up in the background
    // (a scheduler on a local socket needs none).
    http_t* connect_to(const std::string& server, int port, Clock::time_point deadline);
    // A request about the queue, from the user, of the given operation.
    ipp_t* request(ipp_op_t operation) const;
    // Sends a request and the data after it; false when it did not go
    // whole (a server makes no job of a document it did not get whole).
    bool send_request(ipp_t* request, std::span<const uint8_t> data);
    // Reads the answer to the request sent: the IPP message of an HTTP
    // success, or null (heard: the server answered, with an HTTP error or
    // a body that is no IPP message).
    IppMessage read_answer(bool& heard);
    // After an exchange: the connection is kept only if it is clean for
    // the next request (the answer read whole, within its deadline, and
    // the server did not ask to close it).
    void end_exchange(bool answered);
    // The IPP answer to a request that make builds, or null, all within
    // one bound. A broken connection is made again and the request sent
    // once more, since a scheduler closes connections that stay idle.
    IppMessage ask(const std::function<ipp_t*()>& make);
    // A Get-Printer-Attributes for the names, and what the printer takes
    // when this connection has not learnt it yet.
    IppMessage printer_attributes(std::span<const char* const> names);
    // Whether our bytes can go to the printer in a format it takes.
    bool takes_our_bytes() const;

    const CupsLibrary& cups_;
    QueueAddress address_;
    std::chrono::milliseconds bound_;
    std::optional<HostLookup> lookup_;
    std::string looked_up_;  // the server and port that lookup_ is for
    http_t* http_ = nullptr;
    SocketDeadline deadline_;
    bool fresh_ = false;    // the connection has not been used yet
    std::string uri_host_;  // the server connected to, for the printer-uri
    int uri_port_ = 0;
    std::string queue_;     // the address's queue, or the default destination
    bool no_destination_ = false;  // the scheduler said no default destination is set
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
