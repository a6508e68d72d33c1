// The built program printing through CUPS, to a private scheduler that the
// test starts and stops: each setting one job of exactly its bytes, no
// banner, and the not-ready message for every state of the queue that
// cannot print a setting now, until it can.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "support/cups_proxy.h"
#include "support/e2e_program.h"
#include "support/private_cupsd.h"
#include "support/test_daemon.h"

namespace {

using namespace e2e;

constexpr const char* QUEUE = "lq";
// The line at the end while a setting's job has not printed yet.
constexpr const char* WAITING_FOR_ONE =
    R"(quorvelle: waiting up to (\d|10) s for 1 setting to print \(Ctrl-C cancels\))";
constexpr const char* WAIT_ENDS = "to print (Ctrl-C cancels)";

class CupsQueue : public Quorvelle {
protected:
    cupsd::PrivateScheduler scheduler;

    void SetUp() override
    {
        Quorvelle::SetUp();
        ASSERT_TRUE(scheduler.started()) << scheduler.log();
        add_queue(QUEUE);
    }

    void add_queue(const std::string& name, const std::vector<std::string>& options = {}) const
    {
        std::string error;
        ASSERT_TRUE(scheduler.add_queue(name, options, error)) << error;
    }

    void client(const std::vector<std::string>& args) const
    {
        const run::Result done = scheduler.client(args);
        ASSERT_EQ(done.status, 0) << done.out << done.err;
    }

    void start_on(const std::string& setting, const std::string& server = "", bool own_pid_namespace = false)
    {
        Env env = {{"QUORVELLE_PRINTER", setting}, {"LPDEST", std::nullopt}, {"PRINTER", std::nullopt}};
        for (const auto& [name, value] : scheduler.env()) {
            env[name] = value;
        }
        if (!server.empty()) {
            env["CUPS_SERVER"] = server;
        }
        Launch how = launch(env);
        if (own_pid_namespace) {
            // As in a container: the program is process 1 at every run.
            how.argv.insert(how.argv.begin(), {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"});
        }
        start(how);
        wait_for_main_screen();
    }

    // After the end: the terminal given back, and below the earlier output
    // lines from standard error that match these patterns, one each (a
    // line longer than the terminal is wide goes on in the next rows).
    void expect_given_back_with(const std::vector<std::string>& lines) const
    {
        EXPECT_FALSE(term->alternate_screen());
        int row = 1;
        for (const std::string& pattern : lines) {
            std::string line;
            for (std::string text = term->row_text(row);; text = term->row_text(row)) {
                ++row;
                line += text;
                const std::string next = term->row_text(row);
                if (text.empty() || text.back() == ' ' || next.find_first_not_of(' ') == std::string::npos) {
                    break;
                }
            }
            // The terminal echoes a Ctrl-C typed at the wait.
            line = line.starts_with("^C") ? line.substr(2) : line;
            EXPECT_TRUE(std::regex_match(line.substr(0, line.find_last_not_of(' ') + 1), std::regex(pattern)))
                << pattern << "\n" << term->screen_text();
        }
        EXPECT_EQ(term->cursor().row, row) << term->screen_text();
    }

    // Ctrl-C at the message ends the program, and a second one at its
    // wait for the setting's job cancels it. The lines it then shows: the
    // wait, and those given.
    std::vector<std::string> end_with_two_ctrl_c(const std::vector<std::string>& told)
    {
        term->send("\x03");
        EXPECT_TRUE(term->wait_until([&] { return term->screen_contains(WAIT_ENDS) || term->exited(); }))
            << term->describe_end();
        std::vector<std::string> lines;
        if (term->screen_contains(WAIT_ENDS)) {
            term->send("\x03");
            lines.push_back(WAITING_FOR_ONE);
        }
        lines.insert(lines.end(), told.begin(), told.end());
        return lines;
    }

    // Another user's job that the printer takes and never finishes, with
    // the printer's reports as it starts: the queue prints it until it is
    // cancelled. Its id.
    int other_users_stuck_job(const std::vector<std::string>& reports = {})
    {
        scheduler.set_behaviour(QUEUE, {reports, 0, true});
        const int id = scheduler.other_users_job(QUEUE);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(scheduler.wait_for_holding(QUEUE, id)) << scheduler.log();
        scheduler.set_behaviour(QUEUE, {});
        return id;
    }

    // The program on a class whose one printer prints another user's job
    // that never finishes (a class is idle while its printers are busy):
    // Red is sent, and waits there, pending, at the message. The two jobs.
    void start_with_red_pending(int& others, int& red)
    {
        client({"lpadmin", "-p", QUEUE, "-c", "office"});
        client({"cupsenable", "office"});
        client({"cupsaccept", "office"});
        others = other_users_stuck_job();
        start_on("cups:office");
        choose_red_and_see_the_message();
        ASSERT_EQ(scheduler.job_ids("office").size(), 1u);
        red = scheduler.job_ids("office").at(0);
        EXPECT_EQ(scheduler.job_state(red), "pending");
    }

    // No job of ours is left pending, held or printing in the scheduler.
    void expect_nothing_left() const
    {
        for (int id : scheduler.job_ids(QUEUE)) {
            const std::string state = scheduler.job_state(id);
            EXPECT_TRUE(state == "completed" || state == "canceled" || state == "aborted")
                << "job " << id << " " << state;
        }
    }

    // Waits until the queue's printer has taken count jobs and gives them.
    std::vector<cupsd::Job> jobs(std::size_t count, const std::string& queue = QUEUE) const
    {
        EXPECT_TRUE(scheduler.wait_for_jobs(queue, count)) << scheduler.log();
        return scheduler.jobs(queue);
    }

    // A key at the message, again after each new showing of it (its
    // beep), until a key brings it no more.
    void keys_until_the_message_goes()
    {
        const auto end = std::chrono::steady_clock::now() + 20s;
        bool gone = false;
        while (!gone && std::chrono::steady_clock::now() < end) {
            const int bells = term->bells();
            term->send(" ");
            gone = !term->wait_until([&] { return term->bells() > bells; }, 3s) &&
                   !term->screen_contains(NOT_READY);
        }
        EXPECT_TRUE(gone) << term->screen_text();
    }

    void expect_job(const cupsd::Job& job, const Bytes& bytes) const { EXPECT_EQ(hex(job.bytes), hex(bytes)); }

    // Red from the colour menu: the not-ready message (with its beep) and
    // no job at all while the queue cannot print it.
    void choose_red_and_see_the_message()
    {
        press("C", "Color Menu");
        press("R", NOT_READY);
        ASSERT_TRUE(term->wait_until([&] { return term->bells() >= 1; })) << term->describe_end();
    }

    // Keys at the message, once the queue can print (a queue goes idle
    // a moment after its job has ended): the setting arrives whole, as
    // the one job after those already there.
    void key_and_expect_red_after(std::size_t jobs_before)
    {
        keys_until_the_message_goes();
        const std::vector<cupsd::Job> got = jobs(jobs_before + 1);
        ASSERT_EQ(got.size(), jobs_before + 1);
        expect_job(got.back(), {0x1B, 0x72, 0x01});
        wait_for_bar("Red ");
    }
};

TEST_F(CupsQueue, EachSettingIsOneJobOfExactlyItsBytes)
{
    start_on(std::string("cups:") + QUEUE);
    press("C", "Color Menu");
    term->send("R");
    ASSERT_EQ(jobs(1).size(), 1u);
    term->send(ESC);
    wait_for_bar("printing Color");
    press("I", "re-Initialize ");
    const std::vector<cupsd::Job> got = jobs(2);
    ASSERT_EQ(got.size(), 2u);
    expect_job(got[0], {0x1B, 0x72, 0x01});
    EXPECT_TRUE(got[0].name.starts_with("Quorvelle: 1B 72 01 [")) << got[0].name;
    expect_job(got[1], {0x1B, 0x40});
    EXPECT_FALSE(term->screen_contains(NOT_READY)) << term->screen_text();
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 2u);
}

// A queue's defaults that would change a job: the setting still prints
// at once, as exactly its bytes.
TEST_F(CupsQueue, TheQueuesDefaultsDoNotChangeTheSettingsJob)
{
    const std::pair<const char*, const char*> defaults[] = {
        {"bannered", "job-sheets-default=standard,standard"},
        {"holding", "job-hold-until-default=indefinite"},
    };
    for (const auto& [queue, option] : defaults) {
        SCOPED_TRACE(queue);
        add_queue(queue, {"-o", option});
        start_on(std::string("cups:") + queue);
        press("C", "Color Menu");
        term->send("R");
        const std::vector<cupsd::Job> got = jobs(1, queue);
        ASSERT_EQ(got.size(), 1u);
        expect_job(got[0], {0x1B, 0x72, 0x01});
        wait_for_bar("Red ");
        EXPECT_FALSE(term->screen_contains(NOT_READY)) << term->screen_text();
        escape_until([&] { return main_screen_characters_at(0, 0); });
        escape_until([&] { return term->exited(); });
    }
}

TEST_F(CupsQueue, TheDefaultDestinationGetsTheSetting)
{
    client({"lpadmin", "-d", QUEUE});
    start_on("cups");
    press("C", "Color Menu");
    term->send("R");
    const std::vector<cupsd::Job> got = jobs(1);
    ASSERT_EQ(got.size(), 1u);
    expect_job(got[0], {0x1B, 0x72, 0x01});
}

TEST_F(CupsQueue, ADisabledQueueShowsTheMessageAndTheSettingArrivesWholeOnceEnabled)
{
    client({"cupsdisable", QUEUE});
    start_on(std::string("cups:") + QUEUE);
    choose_red_and_see_the_message();
    // Nothing held in the stopped queue, to print whenever it is enabled.
    EXPECT_TRUE(scheduler.job_ids(QUEUE).empty());
    client({"cupsenable", QUEUE});
    key_and_expect_red_after(0);
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 1u);
}

TEST_F(CupsQueue, ARejectingQueueShowsTheMessageUntilItAccepts)
{
    client({"cupsreject", QUEUE});
    start_on(std::string("cups:") + QUEUE);
    choose_red_and_see_the_message();
    EXPECT_TRUE(scheduler.job_ids(QUEUE).empty());
    client({"cupsaccept", QUEUE});
    key_and_expect_red_after(0);
}

// The printer reports through the backend during another user's job: a
// setting finds the queue unable to print, and nothing of ours is sent.
struct ReportCase {
    const char* name;
    std::vector<std::string> reports;
    const char* reason;
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class PrinterReport : public CupsQueue, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(PrinterReport, ShowsTheMessageAndSendsNothing)
{
    const ReportCase& c = GetParam();
    start_on(std::string("cups:") + QUEUE);
    const int others = other_users_stuck_job(c.reports);
    ASSERT_TRUE(scheduler.wait_for_reason(QUEUE, c.reason)) << scheduler.log();
    choose_red_and_see_the_message();
    EXPECT_EQ(scheduler.job_ids(QUEUE), std::vector<int>{others});
    term->send("\x03");
    expect_exit_status(128 + SIGINT);
    expect_given_back_with({std::string("quorvelle: the printer was not ready: the printer \"") + QUEUE +
                            "\" reports " + c.reason + "|quorvelle: the printer was not ready: the queue \"" + QUEUE +
                            "\" is printing another job"});
    EXPECT_EQ(scheduler.job_ids(QUEUE), std::vector<int>{others});
}

INSTANTIATE_TEST_SUITE_P(CupsQueue, PrinterReport,
                         ::testing::Values(ReportCase{"PaperOut", {"+media-empty-error"}, "media-empty-error"},
                                           ReportCase{"Offline", {"+offline-report"}, "offline-report"},
                                           // Nothing wrong: busy with it, as a BIOS printer that prints.
                                           ReportCase{"Busy", {"+other-report"}, "other-report"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CupsQueue, AMissingQueueIsNotReadyUntilItIsThere)
{
    start_on("cups:later");
    choose_red_and_see_the_message();
    add_queue("later");
    term->send(" ");
    const std::vector<cupsd::Job> got = jobs(1, "later");
    ASSERT_EQ(got.size(), 1u);
    expect_job(got[0], {0x1B, 0x72, 0x01});
}

TEST_F(CupsQueue, NoSchedulerIsNotReadyAndCtrlCAtTheMessageEndsTheProgram)
{
    scheduler.stop();
    start_on(std::string("cups:") + QUEUE);
    choose_red_and_see_the_message();
    term->send(" ");
    ASSERT_TRUE(term->wait_until([&] { return term->bells() >= 2; })) << term->describe_end();
    EXPECT_TRUE(term->screen_contains(NOT_READY)) << term->screen_text();
    term->send("\x03");
    expect_exit_status(128 + SIGINT);
    expect_given_back_with({std::string("quorvelle: the printer was not ready: the scheduler for \"") + QUEUE +
                            "\" cannot be reached \\(lpstat -r says whether it runs\\)"});
}

// A queue busy with another user's job: the message, each key looks
// again, nothing is sent; once the queue is free the setting goes, once.
TEST_F(CupsQueue, AQueueBusyWithAnotherUsersJobShowsTheMessageUntilItIsFree)
{
    start_on(std::string("cups:") + QUEUE);
    const int others = other_users_stuck_job();
    choose_red_and_see_the_message();
    term->send(" ");
    ASSERT_TRUE(term->wait_until([&] { return term->bells() >= 2; })) << term->describe_end();
    EXPECT_EQ(scheduler.job_ids(QUEUE), std::vector<int>{others});
    client({"cancel", std::to_string(others)});
    ASSERT_TRUE(scheduler.wait_for_job_state(others, "canceled")) << scheduler.log();
    key_and_expect_red_after(0);
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 2u);
}

// A backend that takes the bytes and ends 13 s later (a queue forwarding
// to another server): the message while the job prints, never a second
// job, no cancel at the 10-s deadline since it has begun; once it has
// completed, a key brings the menu back.
TEST_F(CupsQueue, ASettingStillPrintingAtItsDeadlineIsLeftToFinish)
{
    scheduler.set_behaviour(QUEUE, {{}, 0, false, 13});
    start_on(std::string("cups:") + QUEUE);
    choose_red_and_see_the_message();
    ASSERT_EQ(jobs(1).size(), 1u);
    const int red = scheduler.job_ids(QUEUE).at(0);
    ASSERT_TRUE(scheduler.wait_for_job_state(red, "completed", 30s)) << scheduler.job_state(red);
    term->send(" ");
    EXPECT_TRUE(term->wait_until([&] { return !term->screen_contains(NOT_READY); })) << term->screen_text();
    wait_for_bar("Red ");
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 1u);
    escape_until([&] { return main_screen_characters_at(0, 0); });
    escape_until([&] { return term->exited(); });
    expect_given_back();
}

// Two runs, each process 1 in a PID namespace of its own (as in
// containers): the second, whose Print-Job is lost, does not take the
// first run's completed job for its own. Its setting is not printed (the
// message, no chime) until the scheduler has said it has no such job, and
// then goes once.
TEST_F(CupsQueue, ARunNeverTakesAnotherRunsJobForItsOwn)
{
    start_on(std::string("cups:") + QUEUE, "", true);
    press("C", "Color Menu");
    term->send("R");
    ASSERT_EQ(jobs(1).size(), 1u);
    ASSERT_TRUE(scheduler.wait_for_job_state(scheduler.job_ids(QUEUE).at(0), "completed")) << scheduler.log();
    wait_for_bar("Red ");
    escape_until([&] { return main_screen_characters_at(0, 0); });
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);

    cupsd::ProxyFault fault;
    fault.lose_print_jobs = 1;
    cupsd::SchedulerProxy proxy(scheduler.socket(), scheduler.dir(), fault);
    ASSERT_TRUE(proxy.listening());
    start_on(std::string("cups:") + QUEUE, proxy.socket(), true);
    choose_red_and_see_the_message();
    EXPECT_EQ(scheduler.jobs(QUEUE).size(), 1u);
    // Once the scheduler has said it has no such job, a key sends it.
    keys_until_the_message_goes();
    const std::vector<cupsd::Job> got = jobs(2);
    ASSERT_EQ(got.size(), 2u);
    expect_job(got[1], {0x1B, 0x72, 0x01});
    EXPECT_NE(got[0].name, got[1].name);
    EXPECT_EQ(proxy.print_jobs(), 2);
    wait_for_bar("Red ");
}

// ---- Scheduler faults: each setting one job at the printer, or none and
// the user told; no job of ours left in the scheduler after the end.

// A scheduler slow to answer a Print-Job: the message shows while the
// answer is awaited and answers keys; the setting is one job.
TEST_F(CupsQueue, ASlowAnswerShowsTheMessageAndTheSettingIsOneJob)
{
    cupsd::SchedulerProxy proxy(scheduler.socket(), scheduler.dir(), {6s});
    ASSERT_TRUE(proxy.listening());
    start_on(std::string("cups:") + QUEUE, proxy.socket());
    press("C", "Color Menu");
    press("G", NOT_READY);
    ASSERT_TRUE(term->wait_until([&] { return term->bells() >= 1; })) << term->describe_end();
    // A key while the answer is still held: the message again, at once.
    const auto start = std::chrono::steady_clock::now();
    term->send(" ");
    ASSERT_TRUE(term->wait_until([&] { return term->bells() >= 2; })) << term->describe_end();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(proxy.answers_passed(), 0);
    ASSERT_TRUE(term->wait_until([&] { return proxy.answers_passed() == 1; }, 15s));
    term->send(" ");
    EXPECT_TRUE(term->wait_until([&] { return !term->screen_contains(NOT_READY); })) << term->screen_text();
    wait_for_bar("Green ");
    const std::vector<cupsd::Job> got = jobs(1);
    ASSERT_EQ(got.size(), 1u);
    expect_job(got[0], {0x1B, 0x72, 0x06});
    EXPECT_EQ(proxy.print_jobs(), 1);
    EXPECT_EQ(term->bells(), 2);
}

// Paper out reported during an earlier job stays in the queue's reasons
// while it is idle: the next setting goes, as lp's would.
TEST_F(CupsQueue, APaperOutLeftOnAnIdleQueueDoesNotStopTheNextSetting)
{
    scheduler.set_behaviour(QUEUE, {{"+media-empty-error"}, 0, false});
    start_on(std::string("cups:") + QUEUE);
    press("I", "re-Initialize ");
    ASSERT_EQ(jobs(1).size(), 1u);
    ASSERT_TRUE(scheduler.wait_for_job_state(scheduler.job_ids(QUEUE).at(0), "completed")) << scheduler.log();
    ASSERT_TRUE(scheduler.wait_for_reason(QUEUE, "media-empty-error")) << scheduler.log();
    scheduler.set_behaviour(QUEUE, {});
    press("C", "Color Menu");
    term->send("R");
    const std::vector<cupsd::Job> got = jobs(2);
    ASSERT_EQ(got.size(), 2u);
    expect_job(got[1], {0x1B, 0x72, 0x01});
    EXPECT_FALSE(term->screen_contains(NOT_READY));
}

// The backend takes the setting and stops the queue (exit 4): the message
// instead of the chime; the job is cancelled when seen, so that it never
// prints when the queue is enabled; once it is, a key sends the setting
// again, once.
TEST_F(CupsQueue, AJobItsBackendStoppedIsCancelledAndTheUserTold)
{
    scheduler.set_behaviour(QUEUE, {{}, 4, false});
    start_on(std::string("cups:") + QUEUE);
    choose_red_and_see_the_message();
    ASSERT_EQ(jobs(1).size(), 1u);
    const int red = scheduler.job_ids(QUEUE).at(0);
    EXPECT_TRUE(scheduler.wait_for_job_state(red, "canceled")) << scheduler.job_state(red);
    scheduler.set_behaviour(QUEUE, {});
    client({"cupsenable", QUEUE});
    key_and_expect_red_after(1);
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 2u);
    EXPECT_EQ(scheduler.job_state(red), "canceled");
}

// The program ended (Ctrl-C at the message) with a setting's job pending
// on a class whose one printer is busy with another user's job: it waits
// for it, and a second Ctrl-C cancels it and names it; nothing of ours is
// left to print later.
TEST_F(CupsQueue, AtTheEndAPendingJobIsCancelledAndNamed)
{
    int others = 0;
    int red = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_red_pending(others, red));
    const std::vector<std::string> lines = end_with_two_ctrl_c(
        {R"(quorvelle: the setting 1B 72 01 was not printed: the program cancelled it at [0-9:]+)"
         R"(( on Ctrl-C|: not begun by its deadline))"});
    expect_exit_status(128 + SIGINT);
    expect_given_back_with(lines);
    EXPECT_EQ(scheduler.job_state(red), "canceled");
    EXPECT_EQ(scheduler.job_state(others), "processing");
    client({"cancel", "-a", QUEUE});
}

// An ending signal at that wait (a hang-up, SIGTERM) cancels the pending
// job at once too, names it, and ends with 128 + its number.
class EndingAtTheWait : public CupsQueue, public ::testing::WithParamInterface<int> {};

TEST_P(EndingAtTheWait, CancelsWhatHasNotBegunAndEndsWithItsStatus)
{
    int others = 0;
    int red = 0;
    ASSERT_NO_FATAL_FAILURE(start_with_red_pending(others, red));
    term->send("\x03");
    ASSERT_TRUE(term->wait_until([&] { return term->screen_contains(WAIT_ENDS) || term->exited(); }))
        << term->describe_end();
    ASSERT_FALSE(term->exited()) << term->describe_end();
    const auto start = std::chrono::steady_clock::now();
    term->signal(GetParam());
    expect_exit_status(128 + GetParam());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const std::string by = GetParam() == SIGHUP ? "a hang-up" : "SIGTERM";
    expect_given_back_with({WAITING_FOR_ONE, R"(quorvelle: the setting 1B 72 01 was not printed: the program )"
                                             R"(cancelled it at [0-9:]+ on )" + by});
    EXPECT_EQ(scheduler.job_state(red), "canceled");
    EXPECT_EQ(scheduler.job_state(others), "processing");
    client({"cancel", "-a", QUEUE});
}

INSTANTIATE_TEST_SUITE_P(CupsQueue, EndingAtTheWait, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGHUP"; });

// A scheduler that stops answering while our job prints: a key is
// answered within 3 s with the message, and at the end the job, having
// begun, is left to the printer and named.
TEST_F(CupsQueue, AStoppedSchedulerWithAJobOutstandingStillAnswersKeys)
{
    scheduler.set_behaviour(QUEUE, {{}, 0, true});
    start_on(std::string("cups:") + QUEUE);
    choose_red_and_see_the_message();
    ASSERT_TRUE(test_support::wait_until([&] { return scheduler.job_ids(QUEUE).size() == 1; }, 15s));
    ASSERT_TRUE(scheduler.wait_for_job_state(scheduler.job_ids(QUEUE).at(0), "processing")) << scheduler.log();
    ASSERT_EQ(kill(scheduler.pid(), SIGSTOP), 0);
    const int bells = term->bells();
    const auto start = std::chrono::steady_clock::now();
    term->send(" ");
    const bool shown = term->wait_until([&] { return term->bells() > bells; }, 3s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(kill(scheduler.pid(), SIGCONT), 0);
    EXPECT_TRUE(shown) << term->screen_text();
    EXPECT_LT(took, 3s);
    const std::vector<std::string> lines =
        end_with_two_ctrl_c({"quorvelle: the setting 1B 72 01 may still print: it had begun printing"});
    expect_exit_status(128 + SIGINT);
    expect_given_back_with(lines);
    EXPECT_EQ(scheduler.job_ids(QUEUE).size(), 1u);
    client({"cancel", "-a", QUEUE});
}

}  // namespace
