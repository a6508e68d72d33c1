// The one place that turns what the printer says about a job of ours into
// what the port does: each state of the job's life, before and after its
// deadline, and the job's name.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/host/printer/command_text.h"
#include "platform/host/printer/printer_job.h"

namespace {

using namespace std::chrono_literals;
using host::JobPhase;
using host::JobRecord;
using host::JobSighting;
using host::JobStep;
using host::QueueJob;
using Act = JobStep::Act;
using Answer = JobSighting::Answer;

struct Case {
    const char* name;
    JobPhase phase;
    Answer answer;
    ipp_jstate_t state;
    std::vector<std::string> reasons;
    bool past_deadline;
    bool lost_long_ago;  // the answer was lost more than the settle time ago
    Act act;
    const char* why;
};

TEST(JobDecision, EachStateOfTheJobsLifeDecidesWhatThePortDoes)
{
    const Case cases[] = {
        // The chime only once it has completed.
        {"completed", JobPhase::pending, Answer::listed, IPP_JSTATE_COMPLETED, {}, false, false, Act::printed, ""},
        {"completed after its deadline", JobPhase::printing, Answer::listed, IPP_JSTATE_COMPLETED, {}, true, false,
         Act::printed, ""},
        {"pending", JobPhase::pending, Answer::listed, IPP_JSTATE_PENDING, {}, false, false, Act::wait, ""},
        {"printing", JobPhase::pending, Answer::listed, IPP_JSTATE_PROCESSING, {}, false, false, Act::wait, ""},
        // The deadline cancels only what has not begun.
        {"pending at its deadline", JobPhase::pending, Answer::listed, IPP_JSTATE_PENDING, {}, true, false,
         Act::cancel, "not begun by its deadline"},
        {"printing at its deadline", JobPhase::printing, Answer::listed, IPP_JSTATE_PROCESSING, {}, true, false,
         Act::wait, ""},
        {"begun, then pending again at its deadline", JobPhase::printing, Answer::listed, IPP_JSTATE_PENDING, {},
         true, false, Act::wait, ""},
        // What cannot print now would print whenever someone lets it.
        {"held", JobPhase::pending, Answer::listed, IPP_JSTATE_HELD, {"job-hold-until-specified"}, false, false,
         Act::cancel, "the queue held it"},
        {"stopped", JobPhase::printing, Answer::listed, IPP_JSTATE_STOPPED, {}, false, false, Act::cancel,
         "the printer stopped it"},
        {"pending on a stopped queue", JobPhase::pending, Answer::listed, IPP_JSTATE_PENDING, {"printer-stopped"},
         false, false, Act::cancel, "the queue is stopped"},
        // Ended without printing: not printed, with the printer's reasons.
        {"cancelled by someone", JobPhase::pending, Answer::listed, IPP_JSTATE_CANCELED, {"job-canceled-by-user"},
         false, false, Act::ended, "it was cancelled (job-canceled-by-user)"},
        {"aborted", JobPhase::printing, Answer::listed, IPP_JSTATE_ABORTED, {"document-format-error"}, false, false,
         Act::ended, "the printer aborted it (document-format-error)"},
        {"aborted, no reasons", JobPhase::printing, Answer::listed, IPP_JSTATE_ABORTED, {"none"}, false, false,
         Act::ended, "the printer aborted it"},
        {"refused", JobPhase::sent, Answer::refused, IPP_JSTATE_PENDING, {}, false, false, Act::ended,
         "the printer refused it"},
        {"turned away busy", JobPhase::sent, Answer::busy, IPP_JSTATE_PENDING, {}, false, false, Act::ended,
         "the printer was busy with another job"},
        // No answer: still going, whatever the deadline.
        {"no answer", JobPhase::pending, Answer::none, IPP_JSTATE_PENDING, {}, false, false, Act::wait, ""},
        {"no answer past the deadline", JobPhase::pending, Answer::none, IPP_JSTATE_PENDING, {}, true, false,
         Act::wait, ""},
        {"fate unknown, no answer past the deadline", JobPhase::unknown, Answer::none, IPP_JSTATE_PENDING, {}, true,
         true, Act::wait, ""},
        // Fate unknown: may go again only once the scheduler has no such
        // job, and not in the moment after the answer was lost.
        {"fate unknown, no such job at once", JobPhase::unknown, Answer::no_such_job, IPP_JSTATE_PENDING, {}, false,
         false, Act::wait, ""},
        {"fate unknown, no such job", JobPhase::unknown, Answer::no_such_job, IPP_JSTATE_PENDING, {}, false, true,
         Act::ended, "the scheduler made no job of it"},
        {"fate unknown, found completed", JobPhase::unknown, Answer::listed, IPP_JSTATE_COMPLETED, {}, true, true,
         Act::printed, ""},
        // Made, then no longer listed: it may have printed.
        {"made, no longer listed", JobPhase::pending, Answer::no_such_job, IPP_JSTATE_PENDING, {}, false, true,
         Act::gone, "the scheduler no longer lists its job"},
    };
    const auto now = host::JobClock::now();
    for (const Case& c : cases) {
        JobRecord job;
        job.phase = c.phase;
        job.deadline = c.past_deadline ? now - 1ms : now + 10s;
        job.lost_at = c.lost_long_ago ? now - 2 * host::LOST_SETTLE : now;
        JobSighting seen;
        seen.answer = c.answer;
        seen.job.id = 7;
        seen.job.state = c.state;
        seen.job.reasons = c.reasons;
        const JobStep step = host::decide(job, seen, now);
        EXPECT_EQ(static_cast<int>(step.act), static_cast<int>(c.act)) << c.name;
        EXPECT_EQ(step.why, c.why) << c.name;
    }
}

TEST(JobDecision, AJobIsBegunOnceProcessingOrBegunByItsReasons)
{
    QueueJob job;
    job.state = IPP_JSTATE_PENDING;
    EXPECT_EQ(host::phase_of(job), JobPhase::pending);
    job.begun = true;
    EXPECT_EQ(host::phase_of(job), JobPhase::printing);
    job.begun = false;
    job.state = IPP_JSTATE_PROCESSING;
    EXPECT_EQ(host::phase_of(job), JobPhase::printing);
}

TEST(JobName, TheCommandAsTheUserIsToldOfIt)
{
    EXPECT_EQ(host::command_text(std::vector<uint8_t>{0x1B, 0x72, 0x01}), "1B 72 01");
    EXPECT_EQ(host::command_text(std::vector<uint8_t>(16, 0x0A)), "0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A");
    EXPECT_EQ(host::command_text(std::vector<uint8_t>(17, 0x0A)),
              "0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A 0A ...");
}

// 64 random bits a run: the same within it, another in every other run,
// whatever the process ids (in a container every run may have the same).
TEST(JobName, TheRunsTagIsRandomAndTheSameWithinARun)
{
    const std::string& tag = host::run_tag();
    EXPECT_TRUE(std::regex_match(tag, std::regex("[0-9a-f]{16}"))) << tag;
    EXPECT_EQ(host::run_tag(), tag);
}

}  // namespace
