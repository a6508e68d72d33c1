// The built program and the signals that come from outside it: every
// signal whose default would end it, an ending on a terminal that takes no
// output, an ending while the interpreter has the terminal in a session
// that a login shell leads, a stop that the kernel drops, Ctrl-Z and fg at
// a user's shell, and an interpreter stopped, continued in the background
// or hung up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/e2e_program.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

// Waits for a condition on the program's processes without reading the
// terminal, so that what the program wrote stays unread.
bool unread_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = pty::DEFAULT_WAIT)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool waiting_to_write(pid_t pid) { return waiting_in_syscall(pid) == SYS_write; }

bool gone(pid_t pid) { return process_state(pid) == '-' || process_state(pid) == 'Z'; }

// A process's group and session, from /proc; zeros when it is gone.
struct Belonging {
    pid_t group = 0;
    pid_t session = 0;
};

Belonging belonging(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t after_name = line.rfind(") ");
    Belonging b;
    if (after_name != std::string::npos) {
        std::istringstream fields(line.substr(after_name + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent >> b.group >> b.session;
    }
    return b;
}

class Signals : public Quorvelle {
protected:
    // Repaints the whole screen again and again (each new size centres it
    // afresh) without the terminal reading any of it, until the program
    // waits in write with the line full.
    void fill_the_line()
    {
        for (int round = 0; round < 400 && !waiting_to_write(term->pid()); ++round) {
            term->resize(round % 2 == 0 ? ROWS + 5 : ROWS, round % 2 == 0 ? COLS + 20 : COLS);
            // Asleep: done with this size, or waiting in write.
            unread_until([&] { return process_state(term->pid()) == 'S'; });
        }
        ASSERT_TRUE(unread_until([&] { return waiting_to_write(term->pid()); }))
            << "not waiting in write: " << waiting_in_syscall(term->pid());
    }

    // The program that a script started: the script's one child, once it
    // has one.
    pid_t program_of_the_script()
    {
        pid_t program = 0;
        const std::string shell = std::to_string(term->pid());
        EXPECT_TRUE(term->wait_until([&] {
            std::ifstream("/proc/" + shell + "/task/" + shell + "/children") >> program;
            return program > 0;
        })) << "the script started nothing";
        return program;
    }

    // The time from the signal to the end.
    std::chrono::milliseconds end_by(int number)
    {
        const auto sent = Clock::now();
        term->signal(number);
        const bool ended = term->wait_for_exit();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        EXPECT_TRUE(ended) << term->describe_end();
        return took;
    }
};

// Every signal whose default ends the process gives the terminal back
// first and ends the program with 128 + n, wherever the user is: those
// from outside (a kill, a timer, a limit, the real-time ones) as an
// orderly end, the faults of its own as the fault would (no core file is
// left by the test).
struct FatalCase {
    const char* name;
    int number;
    const char* keys;  // where the user is: keys typed and what they show
    const char* then_shown;
};

void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.name; }

class EveryEndingSignal : public Signals, public ::testing::WithParamInterface<FatalCase> {
protected:
    void SetUp() override
    {
        Signals::SetUp();
        ASSERT_EQ(getrlimit(RLIMIT_CORE, &core_before_), 0);
        rlimit none = core_before_;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_CORE, &none), 0);
    }
    void TearDown() override
    {
        setrlimit(RLIMIT_CORE, &core_before_);
        Signals::TearDown();
    }

private:
    rlimit core_before_{};
};

TEST_P(EveryEndingSignal, GivesTheTerminalBackAndEndsWith128PlusN)
{
    const FatalCase& c = GetParam();
    start_at_main_screen();
    if (c.keys) {
        ASSERT_NO_FATAL_FAILURE(press(c.keys, c.then_shown));
    }
    term->signal(c.number);
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    const int status = term->exit_status().value_or(128 + term->terminating_signal().value_or(0));
    EXPECT_EQ(status, 128 + c.number) << term->describe_end();
    expect_given_back();
    EXPECT_FALSE(term->mouse_reporting_seen());
    EXPECT_EQ(hex(printed()), hex({}));
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, EveryEndingSignal,
    ::testing::Values(FatalCase{"SIGUSR1", SIGUSR1, nullptr, nullptr},
                      FatalCase{"SIGUSR2InASubmenu", SIGUSR2, "C", "Color Menu"},
                      FatalCase{"SIGALRM", SIGALRM, nullptr, nullptr},
                      FatalCase{"SIGVTALRM", SIGVTALRM, nullptr, nullptr},
                      FatalCase{"SIGPROFInTheNumberDialog", SIGPROF, "L8", "Enter a number"},
                      FatalCase{"SIGPWR", SIGPWR, nullptr, nullptr},
                      FatalCase{"SIGXCPU", SIGXCPU, nullptr, nullptr},
                      FatalCase{"SIGXFSZSentFromOutside", SIGXFSZ, nullptr, nullptr},
                      FatalCase{"SIGSTKFLT", SIGSTKFLT, nullptr, nullptr},
                      FatalCase{"SIGIO", SIGIO, nullptr, nullptr},
                      FatalCase{"SIGRTMIN", SIGRTMIN, nullptr, nullptr},
                      FatalCase{"SIGRTMAXInASubmenu", SIGRTMAX, "Y", "Printing Style Menu"},
                      FatalCase{"SIGTRAP", SIGTRAP, nullptr, nullptr},
                      FatalCase{"SIGSYS", SIGSYS, "C", "Color Menu"}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal that takes no output (a stalled network, output stopped by
// XOFF) holds an ending signal up only for the handlers' bound: they write
// through a descriptor of their own that never waits, give up on what the
// terminal does not take, and the modes come back all the same.
struct StalledCase {
    const char* name;
    int number;
    bool fill_the_line;  // the program waits in write on a full line
    // Where the program is when the terminal stalls: the keys typed there
    // and what they show; none for the main menu.
    const char* keys;
    const char* then_shown;
};

void PrintTo(const StalledCase& c, std::ostream* out) { *out << c.name; }

class StalledEnding : public Signals, public ::testing::WithParamInterface<StalledCase> {};

TEST_P(StalledEnding, EndsWithinHalfASecondWithItsStatus)
{
    const StalledCase& c = GetParam();
    start_at_main_screen();
    if (c.keys) {
        ASSERT_NO_FATAL_FAILURE(press(c.keys, c.then_shown));
    }
    if (c.fill_the_line) {
        ASSERT_NO_FATAL_FAILURE(fill_the_line());
    }
    term->take_output(false);
    const auto took = end_by(c.number);
    EXPECT_EQ(term->exit_status(), 128 + c.number) << term->describe_end();
    EXPECT_LE(took.count(), 500) << "milliseconds from the signal to the end";
    EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
    term->take_output(true);
}

INSTANTIATE_TEST_SUITE_P(
    OutputStopped, StalledEnding,
    ::testing::Values(StalledCase{"SIGTERMWhileWaitingOnAFullLine", SIGTERM, true, nullptr, nullptr},
                      StalledCase{"SIGHUPWhileWaitingOnAFullLine", SIGHUP, true, nullptr, nullptr},
                      StalledCase{"SIGINTAtTheMainMenu", SIGINT, false, nullptr, nullptr},
                      StalledCase{"SIGQUITInASubmenu", SIGQUIT, false, "Y", "Printing Style Menu"},
                      StalledCase{"SIGTERMAtThePrompt", SIGTERM, false, "S", "SHELL> "}),
    [](const auto& info) { return std::string(info.param.name); });

// The handlers' descriptor is their own: the file description that the
// program shares with the shell that started it stays blocking after a
// stalled end, as the shell reading its terminal next needs it.
TEST_F(Signals, AfterAStalledEndTheShellsTerminalIsStillBlocking)
{
    const std::string left = (dir / "left.txt").string();
    Launch how = launch();
    how.argv = {"/bin/sh", "-c", "\"$0\"; echo \"$? $(grep flags /proc/$$/fdinfo/1)\" >\"$1\"", QUORVELLE_BINARY,
                left};
    start(how);
    wait_for_main_screen();
    const pid_t program = program_of_the_script();
    term->take_output(false);
    ASSERT_EQ(kill(program, SIGTERM), 0);
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    term->take_output(true);

    std::ifstream in(left);
    int status = -1;
    std::string label;
    std::string flags;
    in >> status >> label >> flags;
    EXPECT_EQ(status, 128 + SIGTERM);
    ASSERT_EQ(label, "flags:");
    EXPECT_EQ(std::stol(flags, nullptr, 8) & O_NONBLOCK, 0) << "flags " << flags;
}

// A login shell runs the program as a job: a process group of its own, in
// the session that the shell leads and outlives. When the program ends,
// the kernel hangs nobody up, so the program itself hangs up the
// interpreter it started; else the interpreter would go on reading the
// terminal beside the login shell.
TEST_F(Signals, AnEndingSignalAtThePromptHangsUpTheInterpreterOfALoginSession)
{
    Launch how = launch();
    how.argv = {"/bin/sh", "-c", "set -m; \"$0\"; echo \"ENDED $?\"; read line; echo \"READ $line\"",
                QUORVELLE_BINARY};
    start(how);
    wait_for_main_screen();
    press("S", "SHELL> ");
    term->send("echo ids=$$,$PPID.\r");
    pid_t interpreter = 0;
    pid_t program = 0;
    ASSERT_TRUE(term->wait_until([&] {
        for (int row = 0; row < ROWS; ++row) {
            if (std::sscanf(term->row_text(row).c_str(), "ids=%d,%d.", &interpreter, &program) == 2) {
                return true;
            }
        }
        return false;
    })) << term->describe_end();
    const Belonging of_program = belonging(program);
    ASSERT_EQ(of_program.group, program) << "a job of its own";
    ASSERT_EQ(of_program.session, term->pid()) << "in the session the login shell leads";

    ASSERT_EQ(kill(program, SIGTERM), 0);
    ASSERT_TRUE(term->wait_for_text("ENDED 143")) << term->describe_end();
    EXPECT_TRUE(term->wait_until([&] { return gone(interpreter); }))
        << "the interpreter still runs: state " << process_state(interpreter);
    // The login shell reads the terminal alone.
    press("back\r", "READ back");
}

// A stop sent to a process group that no shell controls is dropped by the
// kernel: the program, which has given the terminal back on the way to the
// stop, takes it again at once, so that its screen and its keys go on.
struct DroppedStopCase {
    const char* name;
    // Started as the session leader of the terminal, or by a script
    // through setsid, in a session of its own without the terminal as its
    // controlling one. (A job of a script without job control reads
    // /dev/null unless told otherwise.)
    bool by_script;
};

void PrintTo(const DroppedStopCase& c, std::ostream* out) { *out << c.name; }

class DroppedStop : public Signals, public ::testing::WithParamInterface<DroppedStopCase> {};

TEST_P(DroppedStop, TheProgramKeepsTheTerminalAndTheScreen)
{
    Launch how = launch();
    if (GetParam().by_script) {
        how.argv = {"/bin/sh", "-c", "exec 3<&0; setsid \"$0\" <&3 3<&- & wait", QUORVELLE_BINARY};
    }
    start(how);
    wait_for_main_screen();
    pid_t program = term->pid();
    if (GetParam().by_script) {
        program = program_of_the_script();
        ASSERT_EQ(belonging(program).session, program) << "a session of its own";
    }

    const std::size_t before = term->output().size();
    ASSERT_EQ(kill(program, SIGTSTP), 0);
    // It leaves its screen for the stop, enters it again and repaints it.
    ASSERT_TRUE(term->wait_until([&] {
        return term->output().find("\x1b[?1049h", before) != std::string::npos && term->alternate_screen() &&
               main_screen_differences().none();
    })) << main_screen_differences().text() << "\n" << term->describe_end();
    EXPECT_NE(process_state(program), 'T');
    EXPECT_FALSE(same_modes(term->modes(), fresh_modes())) << "the program's modes";
    EXPECT_FALSE(term->cursor().visible);
    press("C", "Color Menu");
    term->send("R");
    expect_printed({0x1B, 0x72, 0x01});
}

INSTANTIATE_TEST_SUITE_P(NoShellControlsIt, DroppedStop,
                         ::testing::Values(DroppedStopCase{"SessionLeader", false},
                                           DroppedStopCase{"SetsidFromAScript", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Ctrl-Z at a user's shell: the program stops as a job, the terminal given
// back to the shell; fg brings the screen back exactly as it was, and
// nothing typed at the shell reaches the menus (f, g and Enter would
// choose printer settings there).

// A process's first child, once it has one (0 when none came).
pid_t first_child(pid_t parent)
{
    pid_t child = 0;
    const std::string id = std::to_string(parent);
    unread_until([&] {
        std::ifstream("/proc/" + id + "/task/" + id + "/children") >> child;
        return child > 0;
    });
    return child;
}

class AtAUsersShell : public Signals {
protected:
    // An interactive bash in the terminal, with job control, starting the
    // program as a user would.
    void start_from_bash(const Env& changes = {})
    {
        Env env = changes;
        env["HISTFILE"] = "";
        Launch how = launch(env);
        how.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
        start(how);
        ASSERT_TRUE(term->wait_for_text("SHELL> ")) << term->describe_end();
        term->send(std::string(QUORVELLE_BINARY) + "\r");
        wait_for_main_screen();
        program_ = program_of_the_script();
    }

    pid_t program_ = 0;
};

struct CtrlZCase {
    const char* name;
    bool printer_missing;  // for the not-ready message
    const char* keys;      // where the user is
    const char* then_shown;
};

void PrintTo(const CtrlZCase& c, std::ostream* out) { *out << c.name; }

class CtrlZ : public AtAUsersShell, public ::testing::WithParamInterface<CtrlZCase> {};

TEST_P(CtrlZ, StopsTheProgramAndFgBringsTheScreenBack)
{
    const CtrlZCase& c = GetParam();
    Env env;
    if (c.printer_missing) {
        env["QUORVELLE_PRINTER"] = (dir / "missing-lp").string();
    }
    ASSERT_NO_FATAL_FAILURE(start_from_bash(env));
    if (c.keys) {
        ASSERT_NO_FATAL_FAILURE(press(c.keys, c.then_shown));
    }
    // The screen settled: the last change (a beep's pop-up, a dialog) drawn.
    ASSERT_TRUE(term->wait_until([&] { return process_state(program_) == 'S'; }));
    term->pump();
    const Snapshot before = snapshot(*term);

    term->send("\x1a");
    ASSERT_TRUE(term->wait_until([&] {
        return process_state(program_) == 'T' && !term->alternate_screen() && term->screen_contains("Stopped");
    })) << term->describe_end();
    // The modes are the line editor's now, at the prompt.
    EXPECT_TRUE(term->cursor().visible);

    term->send("fg\r");
    ASSERT_TRUE(term->wait_until([&] { return term->alternate_screen() && differences_from(before).none(); }))
        << differences_from(before).text() << "\n" << term->describe_end();
    EXPECT_NE(process_state(program_), 'T');
    EXPECT_EQ(hex(printed()), hex({})) << "nothing typed at the shell reached the menus";
    EXPECT_FALSE(same_modes(term->modes(), fresh_modes())) << "the program's modes";
}

INSTANTIATE_TEST_SUITE_P(
    Everywhere, CtrlZ,
    ::testing::Values(CtrlZCase{"AtTheMainMenu", false, nullptr, nullptr},
                      CtrlZCase{"InASubmenu", false, "C", "Color Menu"},
                      CtrlZCase{"InTheNumberDialog", false, "L8", "Enter a number"},
                      CtrlZCase{"AtTheMessage", true, "I", "ON LINE!"}),
    [](const auto& info) { return std::string(info.param.name); });

// After fg the menus go on: a setting goes to the printer once, and Esc
// ends the program back at the user's shell.
TEST_F(AtAUsersShell, AfterCtrlZAndFgTheMenusGoOn)
{
    ASSERT_NO_FATAL_FAILURE(start_from_bash());
    press("C", "Color Menu");
    term->send("\x1a");
    ASSERT_TRUE(term->wait_until([&] { return process_state(program_) == 'T' && !term->alternate_screen(); }))
        << term->describe_end();
    term->send("fg\r");
    ASSERT_TRUE(term->wait_for_text("Color Menu")) << term->describe_end();
    term->send("R");
    expect_printed({0x1B, 0x72, 0x01});
    escape_until([&] { return main_screen_characters_at(0, 0); });
    term->send(ESC);
    ASSERT_TRUE(term->wait_until([&] { return gone(program_) && !term->alternate_screen(); }))
        << term->describe_end();
    press("echo status=$?\r", "status=0");
}

// ---------------------------------------------------------------------------
// The interpreter stopped, continued, killed or hung up while the program
// is a job of the user's shell.

// An interpreter that stops itself stops the program. Continued in the
// background (bg), the program cannot take the terminal from the user's
// shell: it stops again, the interpreter with it, until fg.
TEST_F(AtAUsersShell, ContinuedInTheBackgroundAfterItsInterpreterStoppedItStopsAgain)
{
    ASSERT_NO_FATAL_FAILURE(start_from_bash());
    press("S", "SHELL> ");
    const pid_t interpreter = first_child(program_);
    ASSERT_GT(interpreter, 0);
    term->send("kill -STOP $$\r");
    ASSERT_TRUE(term->wait_until([&] {
        return process_state(program_) == 'T' && !term->alternate_screen() && term->screen_contains("Stopped");
    })) << term->describe_end();

    term->send("bg\r");
    ASSERT_TRUE(term->wait_for_text(std::string(QUORVELLE_BINARY) + " &")) << term->describe_end();
    // bash has sent the continue by the time it says so.
    ASSERT_TRUE(term->wait_until([&] { return process_state(program_) == 'T'; })) << process_state(program_);
    press("echo ok-$((40+2))\r", "ok-42");
    EXPECT_FALSE(term->alternate_screen());
    EXPECT_EQ(process_state(interpreter), 'T');

    term->send("fg\r");
    ASSERT_TRUE(term->wait_until([&] { return term->alternate_screen() && process_state(program_) != 'T'; }))
        << term->describe_end();
    press("echo back-$((1+1))\r", "back-2");
    term->send("exit\r");
    wait_for_main_screen();
    press("C", "Color Menu");
}

// The interpreter (a job-control shell) hands the terminal's foreground
// to a job of its own and is then killed: the program takes the
// foreground back from the background without being stopped for it
// (SIGTTOU), and the menus answer again.
TEST_F(AtAUsersShell, TheForegroundComesBackFromAnInterpreterKilledWhileItsJobHadIt)
{
    ASSERT_NO_FATAL_FAILURE(start_from_bash());
    press("S", "SHELL> ");
    const pid_t interpreter = first_child(program_);
    ASSERT_GT(interpreter, 0);
    term->send("sleep 60\r");
    const pid_t job = first_child(interpreter);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(unread_until([&] { return belonging(job).group == job; })) << "the job has a group of its own";

    ASSERT_EQ(kill(interpreter, SIGKILL), 0);
    ASSERT_TRUE(term->wait_until([&] { return main_screen_characters_at(0, 0); })) << term->describe_end();
    EXPECT_NE(process_state(program_), 'T');
    press("C", "Color Menu");
    term->send("R");
    expect_printed({0x1B, 0x72, 0x01});
    kill(job, SIGKILL);
}

// A hang-up while the program and its interpreter are stopped, the
// program run by a wrapper in its process group that outlives it (so
// that the kernel does not continue the group for it): the program
// continues the interpreter so that it takes the hang-up, and ends with
// 129 without taking the terminal.
TEST_F(AtAUsersShell, AHangUpContinuesAStoppedInterpreterSoThatItGetsTheHangUp)
{
    Launch how = launch({{"HISTFILE", ""}});
    how.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
    start(how);
    ASSERT_TRUE(term->wait_for_text("SHELL> ")) << term->describe_end();
    term->send(std::string("sh -c '\"$0\"; echo \"ENDED $?\"; exec sleep 60' ") + QUORVELLE_BINARY + "\r");
    wait_for_main_screen();
    const pid_t wrapper = first_child(term->pid());
    const pid_t program = first_child(wrapper);
    ASSERT_GT(program, 0);
    ASSERT_EQ(belonging(program).group, belonging(wrapper).group);
    press("S", "SHELL> ");
    const pid_t interpreter = first_child(program);
    ASSERT_GT(interpreter, 0);
    term->send("kill -STOP $$\r");
    ASSERT_TRUE(term->wait_until([&] {
        return process_state(program) == 'T' && process_state(interpreter) == 'T' && !term->alternate_screen();
    })) << term->describe_end();

    // As a shell tells its stopped jobs of a hang-up.
    ASSERT_EQ(kill(program, SIGHUP), 0);
    ASSERT_EQ(kill(program, SIGCONT), 0);
    ASSERT_TRUE(term->wait_for_text("ENDED 129")) << term->describe_end();
    EXPECT_TRUE(term->wait_until([&] { return gone(interpreter); }))
        << "the interpreter is still there: state " << process_state(interpreter);
    EXPECT_FALSE(gone(wrapper));
    EXPECT_FALSE(term->alternate_screen());
    kill(-belonging(wrapper).group, SIGKILL);
}

}  // namespace
