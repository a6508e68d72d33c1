// One print job of ours, from the Print-Job that carries a command until
// the printer has it or is known not to, and the one place that turns what
// the printer says about the job into what the port does next and what the
// user is told.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/host/printer/printer_cups_queue.h"

namespace host {

using JobClock = std::chrono::steady_clock;

// Where a job of ours stands in its life, as far as the port knows.
enum class JobPhase {
    sent,      // the Print-Job's answer is awaited
    unknown,   // its answer was lost (cut, garbled, an HTTP error): looked for by its name
    pending,   // made, not yet begun
    printing,  // the printer has begun on it: it is left to finish
};

struct JobRecord {
    std::string name;  // the bytes, and a tag unique across runs and machines
    std::vector<uint8_t> bytes;
    int id = 0;  // once the answer or a look-up gives it
    JobPhase phase = JobPhase::sent;
    JobClock::time_point deadline;  // a job not begun by then is cancelled
    JobClock::time_point lost_at;   // when its answer was lost
};

// What one look at the job found.
struct JobSighting {
    enum class Answer {
        none,         // the scheduler did not answer (or the answer is still to come)
        refused,      // the Print-Job was refused: no job was made
        busy,         // the printer, busy, made no job
        no_such_job,  // the scheduler answered and has no such job
        listed,       // the scheduler has it: job says how it stands
    };
    Answer answer = Answer::none;
    QueueJob job;
};

// What the port does after a look.
struct JobStep {
    enum class Act {
        wait,     // still going: look again, never send again
        printed,  // the chime
        cancel,   // it cannot print, or must not any more: cancel it, then it is not printed
        ended,    // it ended without printing: not printed, may go again
        gone,     // made, and no longer listed: it may have printed; never sent again
    };
    Act act = Act::wait;
    std::string why;  // for cancel and ended: why it did not print
};

// An answer lost this recently does not yet prove, by its job's absence,
// that no job was made: a gateway may answer before the scheduler has
// made it.
inline constexpr auto LOST_SETTLE = std::chrono::seconds(1);

// The one place where what the printer says decides. It changes nothing:
// the port adopts the id and phase a listing gives.
JobStep decide(const JobRecord& job, const JobSighting& seen, JobClock::time_point now);

// The phase a listed job is in now.
JobPhase phase_of(const QueueJob& job);

// A random 64-bit value as 16 hex digits, drawn once per run, so that a
// job is told from every other run's, whatever the process ids.
const std::string& run_tag();

}  // namespace host
