// The built program ending while a setting's print job waits to print,
// on a private CUPS scheduler: a class whose one printer is busy with
// another user's job that never finishes (a class reads idle while its
// printers are busy), so that ours is sent and stays pending. An ending
// signal during the run or at the exit wait, and the terminal closing,
// each give the terminal back, cancel the job naming the real reason on
// standard error, and end with 128 + n; standard error a pipe without a
// reader does not cut the exit wait short.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/e2e_program.h"
#include "support/private_cupsd.h"

namespace {

using namespace e2e;

constexpr const char* QUEUE = "lq";
constexpr const char* CLASS = "office";
constexpr const char* WAIT_ENDS = "to print (Ctrl-C cancels)";

// The children of a process as they are now.
std::vector<pid_t> children_of(pid_t parent)
{
    const std::string id = std::to_string(parent);
    std::ifstream list("/proc/" + id + "/task/" + id + "/children");
    return std::vector<pid_t>(std::istream_iterator<pid_t>(list), std::istream_iterator<pid_t>());
}

std::string command_name(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

class EndingWithAJobOnItsWay : public Quorvelle {
protected:
    cupsd::PrivateScheduler scheduler;

    void SetUp() override
    {
        Quorvelle::SetUp();
        ASSERT_TRUE(scheduler.started()) << scheduler.log();
        std::string error;
        ASSERT_TRUE(scheduler.add_queue(QUEUE, {}, error)) << error;
        for (const std::vector<std::string>& step : {std::vector<std::string>{"lpadmin", "-p", QUEUE, "-c", CLASS},
                                                     std::vector<std::string>{"cupsenable", CLASS},
                                                     std::vector<std::string>{"cupsaccept", CLASS}}) {
            const run::Result done = scheduler.client(step);
            ASSERT_EQ(done.status, 0) << step[0] << ": " << done.err;
        }
        scheduler.set_behaviour(QUEUE, {{}, 0, true});
        others = scheduler.other_users_job(QUEUE);
        ASSERT_GT(others, 0);
        ASSERT_TRUE(scheduler.wait_for_holding(QUEUE, others)) << scheduler.log();
        scheduler.set_behaviour(QUEUE, {});
    }

    int others = 0;  // the other user's job, printing for ever
    int red = 0;     // ours

    std::string errors_path() const { return (dir / "stderr.txt").string(); }

    std::string errors() const
    {
        std::ifstream in(errors_path());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The program on the class, run as argv says (its standard error in
    // errors_path() unless told otherwise), with Red chosen: its job waits
    // behind the other user's, and the message shows.
    void start_with_a_job(std::vector<std::string> argv = {})
    {
        Env env = {{"QUORVELLE_PRINTER", std::string("cups:") + CLASS}, {"LPDEST", std::nullopt},
                   {"PRINTER", std::nullopt}};
        for (const auto& [name, value] : scheduler.env()) {
            env[name] = value;
        }
        Launch how = launch(env);
        how.argv = argv.empty() ? std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"",
                                                            QUORVELLE_BINARY, errors_path()}
                                : std::move(argv);
        start(how);
        wait_for_main_screen();
        press("C", "Color Menu");
        press("R", NOT_READY);
        ASSERT_TRUE(term->wait_until([&] { return scheduler.job_ids(CLASS).size() == 1; })) << scheduler.log();
        red = scheduler.job_ids(CLASS)[0];
        ASSERT_EQ(scheduler.job_state(red), "pending");
    }

    // Ctrl-C at the message: the program ends and waits for the job,
    // saying so.
    void leave_for_the_exit_wait()
    {
        term->send("\x03");
        ASSERT_TRUE(term->wait_until([&] { return errors().find(WAIT_ENDS) != std::string::npos; }))
            << errors() << term->describe_end();
    }

    void expect_cancelled_for(const std::string& reason) const
    {
        const std::string said = errors();
        const std::string line = "quorvelle: the setting 1B 72 01 was not printed: the program cancelled it at ";
        const std::size_t at = said.find(line);
        ASSERT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.substr(said.find(' ', at + line.size()), reason.size() + 5), " on " + reason + "\n") << said;
        EXPECT_EQ(scheduler.job_state(red), "canceled");
        for (const cupsd::Job& job : scheduler.jobs(QUEUE)) {
            EXPECT_NE(job.bytes, (std::vector<uint8_t>{0x1B, 0x72, 0x01})) << "printed after the end";
        }
    }
};

struct EndingCase {
    const char* name;
    int number;            // the signal that ends it
    const char* typed;     // its key at the terminal, or null: sent by kill
    bool hang_up;          // the terminal closes instead
    bool at_the_exit_wait;
    const char* reason;    // as standard error names it
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class EndingCases : public EndingWithAJobOnItsWay, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingCases, TheJobIsCancelledForTheRealReasonAndTheStatusIs128PlusN)
{
    const EndingCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_with_a_job());
    if (c.at_the_exit_wait) {
        ASSERT_NO_FATAL_FAILURE(leave_for_the_exit_wait());
    }
    if (c.hang_up) {
        term->hang_up();
    } else if (c.typed) {
        term->send(c.typed);
    } else {
        term->signal(c.number);
    }
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    EXPECT_EQ(term->exit_status(), 128 + c.number) << term->describe_end();
    if (!c.hang_up && !c.typed) {
        expect_given_back();
    }
    expect_cancelled_for(c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EndingCases,
    ::testing::Values(EndingCase{"SIGTERMDuringTheRun", SIGTERM, nullptr, false, false, "SIGTERM"},
                      EndingCase{"SIGHUPDuringTheRun", SIGHUP, nullptr, false, false, "a hang-up"},
                      EndingCase{"SIGINTSentDuringTheRun", SIGINT, nullptr, false, false, "SIGINT"},
                      EndingCase{"SIGUSR1DuringTheRun", SIGUSR1, nullptr, false, false, "SIGUSR1"},
                      EndingCase{"TheTerminalClosesDuringTheRun", SIGHUP, nullptr, true, false, "a hang-up"},
                      EndingCase{"SIGTERMAtTheExitWait", SIGTERM, nullptr, false, true, "SIGTERM"},
                      EndingCase{"SIGHUPAtTheExitWait", SIGHUP, nullptr, false, true, "a hang-up"},
                      EndingCase{"CtrlBackslashAtTheExitWait", SIGQUIT, "\x1c", false, true, "Ctrl-\\"},
                      EndingCase{"TheTerminalClosesAtTheExitWait", SIGHUP, nullptr, true, true, "a hang-up"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C typed at the exit wait is the terminal's own interrupt: named as
// the key, and at once.
TEST_F(EndingWithAJobOnItsWay, CtrlCAtTheExitWaitCancelsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(start_with_a_job());
    ASSERT_NO_FATAL_FAILURE(leave_for_the_exit_wait());
    const auto sent = std::chrono::steady_clock::now();
    term->send("\x03");
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
    EXPECT_EQ(term->exit_status(), 128 + SIGINT);
    expect_cancelled_for("Ctrl-C");
}

// Standard error a pipe whose reader has gone: the lines of the exit wait
// go nowhere, and the wait goes on until the signal ends it with its own
// status (not SIGPIPE's), the job cancelled.
TEST_F(EndingWithAJobOnItsWay, AStandardErrorWithoutAReaderDoesNotEndTheExitWait)
{
    ASSERT_NO_FATAL_FAILURE(start_with_a_job(
        {"/bin/bash", "-c", "{ \"$0\" 2>&1 >&3 | true; } 3>&1; echo \"ENDED ${PIPESTATUS[0]}\"; sleep 30",
         QUORVELLE_BINARY}));
    pid_t program = 0;
    for (pid_t child : children_of(term->pid())) {
        program = command_name(child) == "quorvelle" ? child : program;
    }
    ASSERT_GT(program, 0);
    term->send("\x03");
    // In the exit wait: the terminal given back, the job not yet given up.
    ASSERT_TRUE(term->wait_until([&] { return same_modes(term->modes(), fresh_modes()); })) << term->describe_end();
    ASSERT_EQ(scheduler.job_state(red), "pending");
    EXPECT_FALSE(term->screen_contains("ENDED")) << term->screen_text();

    ASSERT_EQ(kill(program, SIGTERM), 0);
    ASSERT_TRUE(term->wait_for_text("ENDED 143")) << term->describe_end();
    EXPECT_EQ(scheduler.job_state(red), "canceled");
}

}  // namespace
