// What a CUPS queue's attributes say about the printer, as the BIOS status
// byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The IPP printer-state values.
enum class QueueState { idle = 3, processing = 4, stopped = 5 };

// Why a queue was not found.
enum class QueueMissing {
    no,           // found
    scheduler,    // the scheduler (or the printer) could not be reached
    queue,        // the scheduler answered and has no such queue
    destination,  // no default destination is set
};

// One Get-Printer-Attributes answer about a queue.
struct QueueReport {
    bool found = false;  // the scheduler answered and has the queue
    QueueState state = QueueState::idle;
    bool accepting = false;            // printer-is-accepting-jobs
    std::vector<std::string> reasons;  // printer-state-reasons, "none" when there are none
    // The printer takes our bytes in a format that passes them through.
    bool takes_our_bytes = true;
    QueueMissing missing = QueueMissing::no;
    std::string queue;           // the queue's name, or the printer's address
    std::string refused_format;  // the format in which the printer refused our bytes
};

// Ready (90h) when the queue is there, accepts jobs, takes our bytes, is
// not stopped and is printing nothing: a queue printing someone else's job
// is busy, as a BIOS printer that is printing is, since ours would wait
// behind it. A job printing with an error on the printer (a reason ending
// in -error, or offline-report) is off line; warnings and reports are news,
// not faults, and an idle queue's reasons are stale. Paper out for a media
// reason on a queue that cannot print; absent when the scheduler or the
// queue is not there.
uint8_t bios_status_from_queue(const QueueReport& report);

// Why the queue reads not ready, with what the user can do about it, for
// standard error at the end; empty when it reads ready.
std::string not_ready_cause(const QueueReport& report);

}  // namespace host
