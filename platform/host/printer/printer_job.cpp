#include "platform/host/printer/printer_job.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace host {

namespace {

// The job's reasons worth naming, after a why: "the printer aborted it
// (document-format-error)".
std::string with_reasons(std::string why, const std::vector<std::string>& reasons)
{
    std::string named;
    for (const std::string& reason : reasons) {
        if (reason != "none" && reason != "job-completed-with-errors" && !reason.empty()) {
            named += (named.empty() ? "" : ", ") + reason;
        }
    }
    return named.empty() ? why : why + " (" + named + ")";
}

bool has(const std::vector<std::string>& reasons, const char* reason)
{
    return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

JobStep listed(const JobRecord& job, const QueueJob& seen, JobClock::time_point now)
{
    using Act = JobStep::Act;
    switch (seen.state) {
    case IPP_JSTATE_COMPLETED:
        return {Act::printed, {}};
    case IPP_JSTATE_CANCELED:
        return {Act::ended, with_reasons("it was cancelled", seen.reasons)};
    case IPP_JSTATE_ABORTED:
        return {Act::ended, with_reasons("the printer aborted it", seen.reasons)};
    case IPP_JSTATE_HELD:
        // It would print whenever someone releases it.
        return {Act::cancel, "the queue held it"};
    case IPP_JSTATE_STOPPED:
        return {Act::cancel, "the printer stopped it"};
    case IPP_JSTATE_PROCESSING:
        return {Act::wait, {}};
    case IPP_JSTATE_PENDING:
        break;
    }
    // It would print whenever someone runs cupsenable, hours later.
    if (has(seen.reasons, "printer-stopped")) {
        return {Act::cancel, "the queue is stopped"};
    }
    // One that has begun and waits again (a backend that retries) may
    // have printed part of it: left, like one printing.
    if (now >= job.deadline && job.phase != JobPhase::printing) {
        return {Act::cancel, "not begun by its deadline"};
    }
    return {Act::wait, {}};
}

}  // namespace

JobPhase phase_of(const QueueJob& job)
{
    return job.state == IPP_JSTATE_PROCESSING || job.begun ? JobPhase::printing : JobPhase::pending;
}

JobStep decide(const JobRecord& job, const JobSighting& seen, JobClock::time_point now)
{
    using Act = JobStep::Act;
    switch (seen.answer) {
    case JobSighting::Answer::none:
        return {Act::wait, {}};
    case JobSighting::Answer::refused:
        return {Act::ended, "the printer refused it"};
    case JobSighting::Answer::busy:
        return {Act::ended, "the printer was busy with another job"};
    case JobSighting::Answer::no_such_job:
        if (job.phase == JobPhase::unknown || job.phase == JobPhase::sent) {
            // Never made: the setting may go again, once the scheduler
            // has had time to make a job it was passed.
            return now - job.lost_at < LOST_SETTLE ? JobStep{Act::wait, {}}
                                                   : JobStep{Act::ended, "the scheduler made no job of it"};
        }
        return {Act::gone, "the scheduler no longer lists its job"};
    case JobSighting::Answer::listed:
        return listed(job, seen.job, now);
    }
    return {Act::wait, {}};
}

const std::string& run_tag()
{
    static const std::string tag = [] {
        uint64_t value = 0;
        if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
            std::random_device device;
            value = (static_cast<uint64_t>(device()) << 32) ^ device();
        }
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return std::string(text);
    }();
    return tag;
}

}  // namespace host
