// What a CUPS queue's attributes say about the printer, as the BIOS status
// byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The IPP printer-state values.
enum class QueueState { idle = 3, processing = 4, stopped = 5 };

// One Get-Printer-Attributes answer about a queue.
struct QueueReport {
    bool found = false;  // the scheduler answered and has the queue
    QueueState state = QueueState::idle;
    bool accepting = false;            // printer-is-accepting-jobs
    std::vector<std::string> reasons;  // printer-state-reasons, "none" when there are none
};

// Ready (90h) when the queue is there, accepts jobs and is not stopped,
// unless a job is printing and the printer reports an error (a reason
// ending in -error, or offline-report); warnings and reports are news, not
// faults, and an idle queue's reasons are stale. Paper out for a media
// reason on a queue that cannot print; off line for the rest; absent when
// the scheduler or the queue is not there. A queue printing someone else's
// job without fault is ready: ours waits behind it.
uint8_t bios_status_from_queue(const QueueReport& report);

}  // namespace host
