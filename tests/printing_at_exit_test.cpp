// The end of a run: the cause of the printer's last not ready told first,
// the port's finish given the reason an ending signal names (from the
// start when it came during the run, as soon as it comes during the wait),
// the exit status 128 + n, and a standard error that takes nothing never
// cutting the wait short. Each end runs in a child process of its own, as
// it installs handlers and ends the process's signals for good.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/printing_at_exit.h"
#include "platform/host/process/signals.h"

namespace {

// A port that says what its stop named when its finish began and when it
// ended, with signals coming in between as the test asks.
class EndingPort : public host::PrinterPort {
public:
    std::string cause;
    std::vector<int> during;

    uint8_t print(uint8_t) override { return 0x90; }
    uint8_t initialise() override { return 0x90; }
    uint8_t status() override { return 0x90; }
    void deliver() override {}
    std::string not_ready_cause() const override { return cause; }

    void finish(const std::function<void(const std::string&)>& say, const host::StopReason& stop) override
    {
        say(std::string("at the start: ") + named(stop));
        for (int number : during) {
            raise(number);
        }
        say(std::string("at the end: ") + named(stop));
    }

private:
    static std::string named(const host::StopReason& stop) { return stop() ? stop() : "nothing"; }
};

struct Ended {
    int status = -1;  // the exit status; -1 when a signal ended it
    int signal = 0;
    std::string said;  // what went to standard error
};

// Runs the end in a child: its standard error a pipe read here, or one
// whose reader has gone.
Ended end_in_a_child(const std::function<int()>& end, bool stderr_without_reader = false)
{
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (stderr_without_reader) {
            int gone[2];
            if (pipe(gone) != 0) {
                _exit(99);
            }
            close(gone[0]);
            dup2(gone[1], STDERR_FILENO);
        } else {
            dup2(out[1], STDERR_FILENO);
        }
        close(out[1]);
        _exit(end());
    }
    close(out[1]);
    Ended ended;
    char bytes[512];
    for (ssize_t n; (n = read(out[0], bytes, sizeof bytes)) != 0;) {
        if (n > 0) {
            ended.said.append(bytes, static_cast<std::size_t>(n));
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ended;
}

struct EndCase {
    const char* name;
    bool hang_up_before;      // the terminal went away during the run
    std::vector<int> during;  // signals that come while the port waits
    int status;               // the program's own status
    int wanted_status;
    const char* wanted_said;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class PrintingAtExit : public ::testing::TestWithParam<EndCase> {};

TEST_P(PrintingAtExit, TheReasonReachesThePortAndTheStatusIs128PlusN)
{
    const EndCase& c = GetParam();
    const Ended ended = end_in_a_child([&] {
        if (c.hang_up_before) {
            host::note_hang_up();
        }
        EndingPort port;
        port.during = c.during;
        return host::finish_printing(port, c.status);
    });
    EXPECT_EQ(ended.signal, 0) << strsignal(ended.signal);
    EXPECT_EQ(ended.status, c.wanted_status);
    EXPECT_EQ(ended.said, c.wanted_said);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PrintingAtExit,
    ::testing::Values(
        EndCase{"NothingCameTheStatusIsTheProgramsOwn", false, {}, 0, 0,
                "at the start: nothing\nat the end: nothing\n"},
        EndCase{"AHangUpDuringTheRunStopsTheWaitFromTheStart", true, {}, 0, 129,
                "at the start: a hang-up\nat the end: a hang-up\n"},
        EndCase{"SIGTERMDuringTheWait", false, {SIGTERM}, 0, 143, "at the start: nothing\nat the end: SIGTERM\n"},
        EndCase{"SIGINTSentByKillIsNotCalledCtrlC", false, {SIGINT}, 130, 130,
                "at the start: nothing\nat the end: SIGINT\n"},
        EndCase{"SIGUSR1", false, {SIGUSR1}, 0, 128 + SIGUSR1, "at the start: nothing\nat the end: SIGUSR1\n"},
        EndCase{"ARealTimeSignal", false, {SIGRTMIN + 2}, 0, 128 + SIGRTMIN + 2,
                "at the start: nothing\nat the end: SIGRTMIN+2\n"},
        // Asked twice, the end comes at once: the port's wait goes no further.
        EndCase{"ASecondSIGTERMEndsAtOnce", false, {SIGTERM, SIGTERM}, 0, 143, "at the start: nothing\n"},
        // One closing of the terminal may bring two hang-ups.
        EndCase{"ASecondHangUpDoesNotHurryTheEnd", true, {SIGHUP}, 0, 129,
                "at the start: a hang-up\nat the end: a hang-up\n"},
        EndCase{"TheFirstSignalIsTheReason", false, {SIGHUP, SIGHUP}, 0, 129,
                "at the start: nothing\nat the end: a hang-up\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintingAtExitCause, TheCauseOfNotReadyIsToldFirstInOneLine)
{
    const Ended ended = end_in_a_child([] {
        EndingPort port;
        port.cause = "the scheduler has no queue \"NOPE\" (lpstat -e lists the queues)";
        return host::finish_printing(port, 0);
    });
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.said,
              "quorvelle: the printer was not ready: the scheduler has no queue \"NOPE\" (lpstat -e lists the "
              "queues)\nat the start: nothing\nat the end: nothing\n");
}

// Standard error a pipe nobody reads: every line fails, SIGPIPE ends
// nothing, and the wait runs to its end, where the signal that came is
// still the status.
TEST(PrintingAtExitCause, AStandardErrorWithoutAReaderNeverEndsTheWait)
{
    const Ended ended = end_in_a_child(
        [] {
            EndingPort port;
            port.cause = "the queue is stopped (cupsenable lq starts it)";
            port.during = {SIGTERM};
            return host::finish_printing(port, 0);
        },
        true);
    EXPECT_EQ(ended.signal, 0) << strsignal(ended.signal);
    EXPECT_EQ(ended.status, 143);
}

}  // namespace
