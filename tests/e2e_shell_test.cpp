// The built program's command prompt ("oSshell"): the banner on the cleared
// screen, the interpreter with the terminal as a shell wants it (on all
// three standard descriptors, with job control), the main screen back cell
// for cell, stops and continues under the user's shell, and what an ending
// signal does meanwhile.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/e2e_program.h"

namespace {

using namespace e2e;

constexpr const char* BANNER = "Quorvelle Dos shell               Type EXIT to return....";

// ---------------------------------------------------------------------------
// The command prompt

TEST_F(Quorvelle, TheShellShowsTheBannerAndGivesTheScreenBackCellForCell)
{
    start_at_main_screen();
    term->send("\x1b[F");  // End: the bar on oSshell before the screen is kept
    ASSERT_TRUE(term->wait_until([&] { return bar_on("oSshell"); })) << bar_on("oSshell").message();
    const Snapshot before = snapshot(*term);

    press("S", "SHELL> ");
    EXPECT_EQ(term->row_text(0), BANNER + std::string(COLS - std::strlen(BANNER), ' '));
    EXPECT_EQ(term->find_text("SHELL> "), (std::pair{1, 0}));
    EXPECT_TRUE(term->cursor().visible);
    EXPECT_EQ(term->cursor().row, 1);
    EXPECT_EQ(term->cursor().col, 7);
    for (int row = 2; row < ROWS; ++row) {
        EXPECT_EQ(term->row_text(row), std::string(COLS, ' ')) << "row " << row << " is cleared";
    }
    // The interpreter has the terminal as a shell wants it: lines, echo.
    press("echo $((6*7))\r", "42");
    EXPECT_EQ(term->find_text("42"), (std::pair{2, 0})) << term->screen_text();

    term->send("exit\r");
    ASSERT_TRUE(term->wait_until([&] { return differences_from(before).none(); }))
        << differences_from(before).text() << "\n" << term->describe_end();
    EXPECT_TRUE(term->wait_until([&] { return !term->cursor().visible; }));
    EXPECT_TRUE(term->alternate_screen());

    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    expect_given_back();
}

// A shell writes from the terminal's left edge, so in a larger terminal
// the banner and the prompt start there too; the menus come back centred.
TEST_F(Quorvelle, InALargerTerminalTheShellStartsAtTheLeftEdge)
{
    start(launch({}, 30, 100));
    wait_for_main_screen(2, 10);
    press("S", "SHELL> ");
    EXPECT_EQ(term->find_text(BANNER), (std::pair{0, 0}));
    EXPECT_EQ(term->find_text("SHELL> "), (std::pair{1, 0}));
    press("echo $((6*7))\r", "42");
    EXPECT_EQ(term->find_text("42"), (std::pair{2, 0}));
    term->send("exit\r");
    wait_for_main_screen(2, 10);
    EXPECT_TRUE(term->wait_until([&] { return bar_on("oSshell"); })) << bar_on("oSshell").message();
    EXPECT_EQ(term->find_text("oSshell"), (std::pair{2 + 19, 10 + 33}));
}

// On 80 x 24 the menus show without the screen's top row, but the shell's
// screen shows from its top row, where the banner is.
TEST_F(Quorvelle, OnEightyByTwentyFourTheShellsBannerIsOnTheTopRow)
{
    start(launch({}, ROWS - 1, COLS));
    ASSERT_TRUE(term->wait_until([&] { return term->find_text("Quorvelle") == std::pair{1, 36}; }))
        << term->describe_end();
    term->send("\x1b[F");  // End: the bar on oSshell before the screen is kept
    wait_for_bar("oSshell");
    const Snapshot before = snapshot(*term);
    press("S", "SHELL> ");
    EXPECT_EQ(term->find_text(BANNER), (std::pair{0, 0})) << term->screen_text();
    EXPECT_EQ(term->find_text("SHELL> "), (std::pair{1, 0}));
    press("echo $((6*7))\r", "42");
    EXPECT_EQ(term->find_text("42"), (std::pair{2, 0})) << term->screen_text();
    term->send("exit\r");
    ASSERT_TRUE(term->wait_until([&] { return differences_from(before).none(); }))
        << differences_from(before).text() << "\n" << term->describe_end();
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    expect_given_back();
}

TEST_F(Quorvelle, WithoutAnInterpreterTheMenusGoOn)
{
    start_at_main_screen({{"COMSPEC", (dir / "no-such-interpreter").string()}});
    term->send("S");
    // The banner was written and the main screen is back: the attempt is
    // over (keys typed before it ends are dropped with the rest).
    ASSERT_TRUE(term->wait_until([&] {
        return term->output().find("Dos shell") != std::string::npos && main_screen_characters_at(0, 0);
    })) << term->describe_end();
    press("C", "Color Menu");
    EXPECT_FALSE(term->screen_contains("Dos shell"));
    EXPECT_FALSE(term->cursor().visible);
}

// A stop sent to the program alone while the interpreter has the terminal
// is ignored: the interpreter keeps its terminal and its session.
TEST_F(Quorvelle, AStopSentToTheProgramAtThePromptLeavesTheInterpreterAlone)
{
    Launch how = launch();
    how.as_job = true;  // where a stop from outside can stop it
    start(how);
    wait_for_main_screen();
    press("S", "SHELL> ");
    term->signal(SIGTSTP);
    press("echo still-$((20+22))\r", "still-42");
    // The program may still be on its way into its wait when the prompt
    // answers; a stopped one never gets there.
    EXPECT_TRUE(term->wait_until([&] {
        return process_state(term->pid()) == 'S' && waiting_in_syscall(term->pid()) == SYS_wait4;
    })) << "not waiting for the interpreter: state " << process_state(term->pid()) << ", system call "
        << waiting_in_syscall(term->pid());
    term->send("exit\r");
    wait_for_main_screen();
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
}

// SIGINT and SIGQUIT sent to the program while the interpreter runs are
// ignored, as system() ignores them: Ctrl-C at the prompt is the
// interpreter's alone.
TEST_F(Quorvelle, AnInterruptOrQuitSentToTheProgramAtThePromptIsIgnored)
{
    start_at_main_screen();
    press("S", "SHELL> ");
    term->signal(SIGINT);
    term->signal(SIGQUIT);
    press("echo still-$((20+22))\r", "still-42");
    EXPECT_FALSE(term->exited()) << term->describe_end();
    term->send("exit\r");
    wait_for_main_screen();
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
}

// An interpreter that stops itself stops the program with it, as a job of
// the user's shell: the user's screen and modes come back, and the
// continue (fg) brings the interpreter back, then the menus as they were.
TEST_F(Quorvelle, AnInterpreterThatStopsItselfStopsTheProgramUntilItIsContinued)
{
    Launch how = launch();
    how.as_job = true;
    start(how);
    wait_for_main_screen();
    term->send("\x1b[F");  // End: the bar on oSshell before the screen is kept
    wait_for_bar("oSshell");
    const Snapshot before = snapshot(*term);
    press("S", "SHELL> ");
    term->send("kill -STOP $$\r");
    ASSERT_TRUE(term->wait_until([&] {
        return process_state(term->pid()) == 'T' && !term->alternate_screen() &&
               same_modes(term->modes(), fresh_modes());
    })) << term->describe_end();
    EXPECT_TRUE(term->screen_contains(EARLIER)) << term->screen_text();

    term->signal(SIGCONT);
    ASSERT_TRUE(term->wait_until([&] { return term->alternate_screen() && process_state(term->pid()) != 'T'; }))
        << term->describe_end();
    press("echo back-$((40+2))\r", "back-42");
    term->send("exit\r");
    ASSERT_TRUE(term->wait_until([&] { return differences_from(before).none(); }))
        << differences_from(before).text() << "\n" << term->describe_end();
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    expect_given_back();
}

// An interpreter that leaves behind every mode that changes where text
// lands (a scroll region, origin mode, insert mode, autowrap off, line
// drawing in both character sets) changes nothing on the menus' screens.
TEST_F(Quorvelle, ModesTheInterpreterLeavesBehindChangeNothingOnTheScreen)
{
    const fs::path leaves = dir / "leaves-modes";
    std::ofstream(leaves) << "#!/bin/sh\nprintf '\\033[5;10r\\033[?6h\\033[4h\\033[?7l\\033(0\\033)0\\016'\n";
    fs::permissions(leaves, fs::perms::owner_all);
    start_at_main_screen({{"COMSPEC", leaves.string()}});
    term->send("\x1b[F");  // End: the bar on oSshell before the screen is kept
    wait_for_bar("oSshell");
    const Snapshot before = snapshot(*term);

    term->send("S");
    ASSERT_TRUE(term->wait_until([&] { return term->output().find("\x1b[?6h") != std::string::npos; }))
        << term->describe_end();
    ASSERT_TRUE(term->wait_until([&] { return differences_from(before).none(); }))
        << differences_from(before).text() << "\n" << term->describe_end();
    term->send("\x1b[H");  // Home: back to the first item
    wait_for_bar("re-Initialize");
    press("C", "Violet");
    ASSERT_TRUE(term->wait_until([&] { return picture_differences(color_menu_screen()).none(); }))
        << picture_differences(color_menu_screen()).text();
    escape_until([&] { return !term->screen_contains("Violet"); });
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    expect_given_back();
}

// Keys typed ahead of the shell, in one go with its letter, are dropped
// when the terminal is lent: none of them comes back as a menu choice.
TEST_F(Quorvelle, KeysTypedAheadOfTheShellNeverActInTheMenus)
{
    start_at_main_screen();
    term->send("Secho hi\r");
    ASSERT_TRUE(term->wait_for_text("SHELL> ")) << term->describe_end();
    term->send("exit\r");
    wait_for_main_screen();
    EXPECT_TRUE(term->wait_until([&] { return bar_on("oSshell"); })) << bar_on("oSshell").message();
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    EXPECT_EQ(hex(printed()), hex({}));
}

// Whatever the program holds open (here a descriptor it was started with;
// the sound library's device, or a socket to a sound server) stays out of
// the interpreter: it has the terminal's 0, 1 and 2 alone.
TEST_F(Quorvelle, TheInterpreterHoldsOnlyTheTerminalsDescriptors)
{
    Launch how = launch();
    how.argv = {"/bin/sh", "-c", "exec 7</dev/null 9>/dev/null; exec \"$0\"", QUORVELLE_BINARY};
    start(how);
    wait_for_main_screen();
    press("S", "SHELL> ");
    // ls lists its own: the three it was given and the directory it reads.
    press("echo FDS: $(ls /proc/self/fd) END\r", "FDS: 0");
    EXPECT_TRUE(term->screen_contains("FDS: 0 1 2 3 END")) << term->screen_text();
    term->send("exit\r");
    wait_for_main_screen();
}

// A child of that parent with that name, from its /proc/PID/stat ("pid
// (comm) state ppid pgrp session tty_nr tpgid ..."): its process id, 0
// when there is none; with in_foreground, only one in the terminal's
// foreground process group, where job control puts a command.
pid_t child_named(pid_t parent, const std::string& name, bool in_foreground = false)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) {
            continue;
        }
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            stat.substr(open + 1, close - open - 1) != name) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
        if (fields >> state >> ppid >> pgrp >> session >> tty >> tpgid && ppid == parent &&
            (!in_foreground || pgrp == tpgid)) {
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
    }
    return 0;
}

// The interpreter's process id, as it answers it.
pid_t shell_pid(PtyTerminal& term)
{
    term.send("echo pid=$$\r");
    std::string answer;
    term.wait_until([&] {
        for (int row = 0; row < term.rows() && answer.empty(); ++row) {
            if (term.row_text(row).starts_with("pid=")) {
                answer = term.row_text(row).substr(4);
            }
        }
        return !answer.empty();
    });
    return answer.empty() ? -1 : static_cast<pid_t>(std::stol(answer));
}

// bash as the interpreter, at its prompt, with no start-up file of the
// user's; the system's bashrc sets a prompt of its own, so this one shows
// only once bash has read the line and prompted again.
class BashAtThePrompt : public Quorvelle {
protected:
    Env bash_env() const { return {{"COMSPEC", "/bin/bash"}, {"HOME", dir.string()}}; }
    void open_prompt()
    {
        press("S", "Type EXIT");
        press("PS1='SHE''LL> '\r", "SHELL> ");
    }
};

// Started as `quorvelle 2>log`, the program still gives the interpreter
// the terminal on standard error too: bash is interactive, with its prompt
// on the terminal and job control, and Ctrl-C at a command it runs ends
// the command, not the shell.
TEST_F(BashAtThePrompt, WithStandardErrorInAFileTheShellIsInteractiveWithJobControl)
{
    const fs::path log = dir / "log";
    Launch how = launch(bash_env());
    how.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", QUORVELLE_BINARY, log.string()};
    start(how);
    wait_for_main_screen();
    open_prompt();
    press("[[ $- == *i* && $- == *m* ]] && echo flags-$((40+2))\r", "flags-42");
    const pid_t shell = shell_pid(*term);
    ASSERT_GT(shell, 0) << term->describe_end();
    term->send("sleep 30\r");
    ASSERT_TRUE(term->wait_until([&] { return child_named(shell, "sleep", true) != 0; }))
        << "no sleep in the foreground: " << term->screen_text();
    term->send("\x03");
    ASSERT_TRUE(term->wait_until([&] { return child_named(shell, "sleep") == 0; })) << term->screen_text();
    press("echo alive-$((6*7))\r", "alive-42");
    EXPECT_NE(process_state(shell), '-') << "the shell was killed";
    term->send("exit\r");
    wait_for_main_screen();
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.find("SHELL>"), std::string::npos) << "the prompt went to the log: " << logged;
}

// bash killed while a command it runs has the terminal's foreground leaves
// the foreground with that command: the program takes it back without
// being stopped for it (as a process in the background would be), and the
// menus come back.
TEST_F(BashAtThePrompt, AfterTheInterpreterEndsWhileItsJobHasTheForegroundTheMenusComeBack)
{
    start_at_main_screen(bash_env());
    open_prompt();
    const pid_t shell = shell_pid(*term);
    ASSERT_GT(shell, 0) << term->describe_end();
    term->send("sleep 30\r");
    pid_t sleeper = 0;
    ASSERT_TRUE(term->wait_until([&] { return (sleeper = child_named(shell, "sleep", true)) != 0; }))
        << term->screen_text();
    kill(shell, SIGKILL);
    wait_for_main_screen();
    press("C", "Color Menu");
    kill(sleeper, SIGKILL);
    escape_until([&] { return !term->screen_contains("Color Menu"); });
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
}

// Occurrences of a text in everything the terminal was sent.
std::size_t times_in(const std::string& output, std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

// Under the user's own job-control shell: an interpreter that stops itself
// stops the program; continued in the background (bg), the program stops
// again rather than take the terminal from the user's shell, which goes on
// at its prompt; fg brings the interpreter back, and then the menus.
TEST_F(Quorvelle, ContinuedInTheBackgroundAfterItsInterpreterStoppedTheProgramStopsAgain)
{
    Launch how = launch({{"HOME", dir.string()}, {"PS1", "OUTER> "}});
    how.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
    start(how);
    ASSERT_TRUE(term->wait_for_text("OUTER> ")) << term->describe_end();
    // set -b: the shell tells of a job's stop at once.
    term->send("set -b; PS1='SHE''LL> ' " + std::string(QUORVELLE_BINARY) + "\r");
    wait_for_main_screen();
    press("S", "SHELL> ");
    const pid_t program = child_named(term->pid(), "quorvelle");
    ASSERT_GT(program, 0) << term->describe_end();
    term->send("kill -STOP $$\r");
    ASSERT_TRUE(term->wait_until([&] {
        return process_state(program) == 'T' && times_in(term->output(), "Stopped") == 1 && !term->alternate_screen();
    })) << term->describe_end();

    term->send("bg\r");
    ASSERT_TRUE(term->wait_until([&] {
        return process_state(program) == 'T' && times_in(term->output(), "Stopped") == 2;
    })) << "not stopped again: " << term->describe_end();
    EXPECT_FALSE(term->alternate_screen());
    press("echo outer-$((40+2))\r", "outer-42");

    term->send("fg\r");
    ASSERT_TRUE(term->wait_until([&] { return term->alternate_screen() && process_state(program) != 'T'; }))
        << term->describe_end();
    press("echo back-$((40+2))\r", "back-42");
    term->send("exit\r");
    wait_for_main_screen();
    escape_until([&] { return !term->alternate_screen(); });
    ASSERT_TRUE(term->wait_until([&] { return process_state(program) == '-'; })) << term->describe_end();
    term->send("exit\r");
    expect_exit_status(0);
}

// A hang-up while the interpreter is stopped: the program, continued to
// take it, continues the interpreter so that it gets the hang-up too and
// ends. Here nothing else would: a wrapper in the program's process group
// outlives the program, so the group is not orphaned and the kernel
// continues nobody, and the interpreter, without job control of its own,
// is in that group.
TEST_F(Quorvelle, AHangUpWhileTheInterpreterIsStoppedEndsTheInterpreterToo)
{
    const fs::path plain = dir / "plain-sh";
    std::ofstream(plain) << "#!/bin/sh\nexec /bin/sh +m\n";
    fs::permissions(plain, fs::perms::owner_all);
    Launch how = launch({{"COMSPEC", plain.string()}});
    how.argv = {"/bin/sh", "-c", "\"$0\"; sleep 30", QUORVELLE_BINARY};
    how.as_job = true;
    start(how);
    wait_for_main_screen();
    press("S", "SHELL> ");
    const pid_t shell = shell_pid(*term);
    const pid_t program = child_named(term->pid(), "quorvelle");
    ASSERT_GT(shell, 0) << term->describe_end();
    ASSERT_GT(program, 0) << term->describe_end();
    ASSERT_EQ(getpgid(shell), getpgid(program)) << "the interpreter is in the program's process group";
    term->send("kill -STOP $$\r");
    ASSERT_TRUE(term->wait_until([&] { return process_state(program) == 'T' && process_state(shell) == 'T'; }))
        << term->describe_end();
    kill(program, SIGHUP);
    kill(program, SIGCONT);
    EXPECT_TRUE(term->wait_until([&] { return process_state(program) == '-' || process_state(program) == 'Z'; }))
        << "the program still runs: state " << process_state(program);
    EXPECT_TRUE(term->wait_until([&] { return process_state(shell) == '-' || process_state(shell) == 'Z'; }))
        << "the interpreter is left: state " << process_state(shell);
    kill(term->pid(), SIGKILL);
}

TEST_F(Quorvelle, AnEndingSignalAtThePromptEndsTheInterpreterToo)
{
    start_at_main_screen();
    press("S", "SHELL> ");
    const pid_t shell = shell_pid(*term);
    ASSERT_GT(shell, 0) << term->describe_end();
    term->signal(SIGTERM);
    expect_exit_status(128 + SIGTERM);
    expect_given_back();
    // Gone, or a zombie where nobody reaps orphans.
    EXPECT_TRUE(term->wait_until([&] { return process_state(shell) == '-' || process_state(shell) == 'Z'; }))
        << "the interpreter still runs: state " << process_state(shell);
}

// ---------------------------------------------------------------------------
// What ran at the prompt with the screens: the menus come back on the
// alternate screen however it was left, and the end gives back the user's
// screen with nothing of the menus on it.

// A process of this name in the program's session: the pager that the
// interpreter runs.
pid_t in_session_named(pid_t program, const std::string& name)
{
    const pid_t session = getsid(program);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid_text = entry.path().filename().string();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command == name && getsid(pid) == session) {
            return pid;
        }
    }
    return -1;
}

struct ScreenCase {
    const char* name;
    const char* command;   // typed at the prompt
    const char* shows;     // on the screen once it runs
    const char* then;      // typed then (empty: nothing)
    bool kill_pager;       // the pager is killed with SIGKILL instead
    bool earlier_kept;     // the user's earlier output is still there at the end
    // The cursor saved at the start is still the emulator's: libvterm keeps
    // one for both screens, which a pager entering the alternate screen
    // from the program's overwrites (xterm and tmux keep one for each).
    bool saved_cursor_kept;
};

const ScreenCase SCREEN_CASES[] = {
    {"PagerQuit", "seq 100 | less\r", "1\r\n", "q", false, true, false},
    {"ScriptLeavingIt", "printf '\\033[?1049l'; echo left\r", "left", "", false, true, true},
    {"Reset", "reset; echo reset-done\r", "reset-done", "", false, false, true},
    {"PagerKilled", "seq 100 | less\r", "1\r\n", "", true, true, false},
    {"LeftEnteredAgain", "tput smcup; echo entered\r", "entered", "", false, true, false},
};

class ShellScreens : public Quorvelle, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ShellScreens, TheMenusComeBackOnTheAlternateScreenAndTheEndGivesTheUsersBack)
{
    const ScreenCase& c = GetParam();
    start_at_main_screen({{"LESS", std::nullopt}, {"PAGER", std::nullopt}});
    term->send("\x1b[F");  // End: the bar on oSshell before the screen is kept
    wait_for_bar("oSshell");
    const Snapshot before = snapshot(*term);
    press("S", "SHELL> ");
    term->send(c.command);
    ASSERT_TRUE(term->wait_until([&] {
        return term->output().find(c.shows, term->output().find(c.command[0] == 's' ? "seq" : "SHELL> ")) !=
               std::string::npos;
    })) << term->describe_end();
    if (c.kill_pager) {
        pid_t pager = -1;
        ASSERT_TRUE(term->wait_until([&] { return (pager = in_session_named(term->pid(), "less")) > 0; }));
        ASSERT_EQ(kill(pager, SIGKILL), 0);
    }
    if (*c.then) {
        term->send(c.then);
    }
    ASSERT_TRUE(term->wait_until([&] {
        const std::string& out = term->output();
        return out.rfind("SHELL> ") > out.rfind(c.command[0] == 's' ? "seq" : "echo");
    })) << term->describe_end();
    term->send("exit\r");
    ASSERT_TRUE(term->wait_until([&] { return differences_from(before).none() && term->alternate_screen(); }))
        << differences_from(before).text() << "\n" << term->describe_end();

    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    EXPECT_FALSE(term->alternate_screen());
    EXPECT_FALSE(term->screen_contains("Quorvelle")) << term->screen_text();
    EXPECT_FALSE(term->screen_contains("o|")) << term->screen_text();
    EXPECT_TRUE(term->cursor().visible);
    EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
    if (c.earlier_kept) {
        EXPECT_EQ(term->row_text(0).substr(0, std::strlen(EARLIER)), EARLIER) << term->screen_text();
    }
    // Under the earlier output, at the start of a row, with nothing of
    // the interpreter's from there down (its last prompt, written on this
    // screen once a pager had left the alternate one).
    EXPECT_EQ(term->cursor().col, 0) << term->screen_text();
    for (int row = term->cursor().row; row < term->rows(); ++row) {
        EXPECT_EQ(term->row_text(row).find_first_not_of(' '), std::string::npos) << row << "\n" << term->screen_text();
    }
    if (c.saved_cursor_kept) {
        EXPECT_EQ(term->cursor().row, 1) << term->screen_text();
    } else {
        EXPECT_GE(term->cursor().row, 1) << term->screen_text();
    }
}

INSTANTIATE_TEST_SUITE_P(AtThePrompt, ShellScreens, ::testing::ValuesIn(SCREEN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The interpreter starts on a screen cleared whole, also where the menus
// stood centred in a larger terminal, and gets it cleared again when it
// is continued after a stop.
bool blank_from(const PtyTerminal& term, int row, int col)
{
    return term.row_text(row).find_first_not_of(' ', static_cast<std::size_t>(col)) == std::string::npos;
}

TEST_F(Quorvelle, InALargerTerminalTheShellStartsOnAScreenClearedWhole)
{
    start(launch({}, 30, 100));
    wait_for_main_screen(2, 10);
    press("S", "SHELL> ");
    EXPECT_TRUE(blank_from(*term, 0, static_cast<int>(std::strlen(BANNER)))) << term->screen_text();
    EXPECT_TRUE(blank_from(*term, 1, 7)) << term->screen_text();
    for (int row = 2; row < 30; ++row) {
        EXPECT_TRUE(blank_from(*term, row, 0)) << "row " << row << ":\n" << term->screen_text();
    }
}

TEST_F(Quorvelle, AStoppedInterpreterIsContinuedOnACleanScreen)
{
    Launch how = launch();
    how.as_job = true;
    start(how);
    wait_for_main_screen();
    press("S", "SHELL> ");
    term->send("kill -STOP $$\r");
    ASSERT_TRUE(term->wait_until([&] { return process_state(term->pid()) == 'T' && !term->alternate_screen(); }))
        << term->describe_end();
    const std::size_t stopped_at = term->output().size();
    term->signal(SIGCONT);
    ASSERT_TRUE(term->wait_until([&] { return term->alternate_screen() && process_state(term->pid()) != 'T'; }))
        << term->describe_end();
    EXPECT_NE(term->output().find("\x1b[H\x1b[2J", stopped_at), std::string::npos) << "cleared";
    // Nothing but the prompt the interpreter gives once it goes on.
    ASSERT_TRUE(term->wait_for_text("SHELL> "));
    EXPECT_EQ(term->find_text("SHELL> "), (std::pair{0, 0})) << term->screen_text();
    EXPECT_TRUE(blank_from(*term, 0, 7)) << term->screen_text();
    for (int row = 1; row < ROWS; ++row) {
        EXPECT_TRUE(blank_from(*term, row, 0)) << "row " << row << ":\n" << term->screen_text();
    }
    press("echo back-$((40+2))\r", "back-42");
    term->send("exit\r");
    wait_for_main_screen();
}

// Long lines wrap at the prompt and after the end, as the terminal's entry
// has it (xterm's wraps): the program's own drawing never leaves autowrap off.
TEST_F(Quorvelle, LongLinesWrapInTheShellAndAfterTheEnd)
{
    Launch how = launch();
    how.argv = {"/bin/sh", "-c", "\"$0\"; s=$?; printf 'after:%080d\\n' 7; exit $s", QUORVELLE_BINARY};
    start(how);
    wait_for_main_screen();
    press("S", "SHELL> ");
    // 7 + 80 characters: the last 7 on the next row.
    press("printf 'in%s:%080d\\n' side 7\r", "inside:");
    const auto inside = term->find_text("inside:");
    ASSERT_TRUE(inside);
    EXPECT_EQ(term->row_text(inside->first + 1).substr(0, 8), "0000007 ") << term->screen_text();
    term->send("exit\r");
    wait_for_main_screen();
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    const auto after = term->find_text("after:");
    ASSERT_TRUE(after) << term->screen_text();
    EXPECT_EQ(term->row_text(after->first + 1).substr(0, 7), "000007 ") << term->screen_text();
}

}  // namespace
