// A CUPS queue over one kept connection to its scheduler: the queue's
// state, raw jobs, and our jobs' progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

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
    // One Print-Job holding all the bytes, in the format the printer lists
    // for them and without banners, that the scheduler itself cancels if
    // it has not finished within cancel_after of starting (even after the
    // program has ended), as far as the printer knows those attributes:
    // the job's id, or nullopt when the printer did not take it.
    // A printer that refuses the bytes in that format is not sent them in
    // it again.
    std::optional<int> print(std::span<const uint8_t> bytes, const std::string& name,
                             std::chrono::milliseconds cancel_after);
    // A job's state (IPP_JSTATE_PENDING to IPP_JSTATE_COMPLETED); nullopt
    // when the scheduler cannot say.
    std::optional<ipp_jstate_t> job_state(int job);
    // Cancels a job; false when the scheduler could not be asked. A job
    // that has ended meanwhile stays as it ended.
    bool cancel(int job);
    // Whether the last print was turned away only because the printer was
    // printing another job (a printer without a queue of its own): it
    // takes the bytes once that job is done.
    bool printer_busy() const { return busy_; }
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
    // What the printer takes, learnt once per connection; the format in
    // which it refused our bytes, if it did.
    std::optional<PrinterCapabilities> capabilities_;
    std::string refused_format_;
    bool busy_ = false;
};

}  // namespace host
