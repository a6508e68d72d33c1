// Running the interpreter: its status, what it is started with (its
// standard error on the terminal), what cannot be started, and the
// signals on both sides while it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/process/shell.h"

namespace {

namespace fs = std::filesystem;

class InterpreterTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        char name[] = "/tmp/quorvelle-shell-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    // An executable shell script that stands in for the interpreter.
    std::string script(const std::string& name, const std::string& body, bool executable = true)
    {
        const fs::path path = dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read);
        return path.string();
    }

    std::string read(const std::string& name)
    {
        std::ifstream in(dir / name);
        std::string text;
        std::getline(in, text);
        return text;
    }
};

TEST_F(InterpreterTest, ReturnsTheInterpretersExitStatus)
{
    EXPECT_EQ(host::run_interpreter(script("zero", "exit 0").c_str()), 0);
    EXPECT_EQ(host::run_interpreter(script("three", "exit 3").c_str()), 3);
}

TEST_F(InterpreterTest, StartsItInteractivelyWithNoArguments)
{
    const std::string path = script("args", "echo \"$# $0\" > " + (dir / "seen").string());
    EXPECT_EQ(host::run_interpreter(path.c_str()), 0);
    EXPECT_EQ(read("seen"), "0 " + path);
}

TEST_F(InterpreterTest, AnInterpreterThatCannotBeStartedGivesMinusOne)
{
    const std::string missing = (dir / "missing").string();
    const std::string not_executable = script("plain", "exit 0", false);
    const std::string directory = dir.string();
    for (const char* path : {missing.c_str(), not_executable.c_str(), directory.c_str(), "", "no-such-interpreter"}) {
        EXPECT_EQ(host::run_interpreter(path), -1) << path;
    }
    EXPECT_EQ(host::run_interpreter(nullptr), -1);
}

TEST_F(InterpreterTest, ANameWithoutASlashIsSearchedOnThePath)
{
    EXPECT_EQ(host::run_interpreter("true"), 0);
    EXPECT_EQ(host::run_interpreter("false"), 1);
}

// Descriptors the program holds, with or without close-on-exec, stay out
// of the interpreter: it has 0, 1 and 2 alone.
TEST_F(InterpreterTest, TheInterpreterHoldsOnlyTheStandardDescriptors)
{
    const int held = open("/dev/null", O_RDONLY);
    const int moved = fcntl(held, F_DUPFD, 40);
    ASSERT_GE(held, 3);
    ASSERT_GE(moved, 40);
    // ls lists its own: the three it was given and the directory it reads.
    const std::string path = script("fds", "exec ls /proc/self/fd > " + (dir / "fds").string());
    EXPECT_EQ(host::run_interpreter(path.c_str()), 0);
    std::ifstream in(dir / "fds");
    std::string listed;
    for (std::string fd; in >> fd;) {
        listed += fd + " ";
    }
    EXPECT_EQ(listed, "0 1 2 3 ");
    close(held);
    close(moved);
}

// Where the program's standard error goes, the interpreter's is the
// terminal of standard output: a shell is interactive only with a
// terminal there. Without a terminal there is none to give.
TEST_F(InterpreterTest, TheInterpretersStandardErrorIsTheTerminalWhereverTheCallersGoes)
{
    enum class Target { terminal, other_terminal, file };
    struct Case {
        Target out;
        Target err;
        const char* what;
    };
    const Case cases[] = {
        {Target::terminal, Target::file, "error to a file"},
        {Target::terminal, Target::other_terminal, "error to another terminal"},
        {Target::terminal, Target::terminal, "error on the terminal already"},
        {Target::file, Target::other_terminal, "no terminal on standard output"},
    };
    const std::string seen = (dir / "seen").string();
    const std::string path = script("where", "readlink /proc/$$/fd/2 > " + seen);
    for (const Case& c : cases) {
        std::filesystem::remove(seen);
        int terminals[2][2];  // master, then the terminal the program has
        ASSERT_EQ(openpty(&terminals[0][0], &terminals[0][1], nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(openpty(&terminals[1][0], &terminals[1][1], nullptr, nullptr, nullptr), 0);
        const std::string file = (dir / "file").string();
        const auto open_target = [&](Target target) {
            switch (target) {
            case Target::terminal:
                return dup(terminals[0][1]);
            case Target::other_terminal:
                return dup(terminals[1][1]);
            case Target::file:
                break;
            }
            return open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        };
        const int out = open_target(c.out);
        const int err = open_target(c.err);
        struct stat err_before{};
        ASSERT_EQ(fstat(err, &err_before), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            const bool ran = host::run_interpreter(path.c_str()) == 0;
            struct stat err_after{};
            const bool own_kept = fstat(STDERR_FILENO, &err_after) == 0 && err_after.st_ino == err_before.st_ino &&
                                  err_after.st_dev == err_before.st_dev;
            _exit(ran && own_kept ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": the caller's own is its own";
        const Target wanted = c.out == Target::terminal ? Target::terminal : c.err;
        const std::string expected = wanted == Target::file ? file : ttyname(wanted == Target::terminal ? terminals[0][1] : terminals[1][1]);
        EXPECT_EQ(read("seen"), expected) << c.what;
        for (auto& terminal : terminals) {
            close(terminal[0]);
            close(terminal[1]);
        }
        close(out);
        close(err);
    }
}

volatile sig_atomic_t interrupts_seen = 0;
void count_interrupt(int) { interrupts_seen = interrupts_seen + 1; }

// The parent ignores SIGINT and SIGQUIT while it waits, as system() does,
// and has its own handlers back afterwards.
TEST_F(InterpreterTest, TheWaitingParentIgnoresInterruptAndQuit)
{
    struct sigaction mine{};
    struct sigaction before{};
    mine.sa_handler = count_interrupt;
    sigaction(SIGINT, &mine, &before);
    interrupts_seen = 0;

    EXPECT_EQ(host::run_interpreter(script("poke", "kill -INT $PPID; kill -QUIT $PPID; exit 5").c_str()), 5);
    EXPECT_EQ(interrupts_seen, 0);

    struct sigaction now{};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &count_interrupt);
    raise(SIGINT);
    EXPECT_EQ(interrupts_seen, 1);
    sigaction(SIGINT, &before, nullptr);
}

// ... while the interpreter has every signal as a fresh program has it,
// even those the parent ignores or blocks.
TEST_F(InterpreterTest, TheInterpreterGetsDefaultSignals)
{
    struct sigaction ignore{};
    struct sigaction before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    sigset_t blocked;
    sigset_t old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &old_mask);

    EXPECT_EQ(host::run_interpreter(script("int", "kill -INT $$; exit 0").c_str()), 128 + SIGINT);
    EXPECT_EQ(host::run_interpreter(script("pipe", "kill -PIPE $$; exit 0").c_str()), 128 + SIGPIPE);
    EXPECT_EQ(host::run_interpreter(script("term", "kill -TERM $$; exit 0").c_str()), 128 + SIGTERM);

    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &before, nullptr);
}

std::vector<pid_t> stops_seen;
void continue_and_count(pid_t interpreter)
{
    stops_seen.push_back(interpreter);
    host::continue_interpreter(interpreter);
}

// An interpreter that stops itself is not waited on for ever: the caller
// hears of each stop, and once continued the interpreter goes on to its end.
struct SelfStop {
    const char* commands;
    std::size_t stops;
};

TEST_F(InterpreterTest, AnInterpreterThatStopsItselfIsHandedToTheCallerAndGoesOn)
{
    // SIGSTOP, since the kernel drops the other stops where no shell could
    // continue the test.
    const SelfStop cases[] = {
        {"kill -STOP $$", 1},
        {"kill -STOP $$; kill -STOP $$", 2},
    };
    for (const SelfStop& c : cases) {
        SCOPED_TRACE(c.commands);
        std::filesystem::remove(dir / "after");
        stops_seen.clear();
        const std::string path =
            script("stops", std::string(c.commands) + "; echo \"$$\" > " + (dir / "after").string() + "; exit 4");
        EXPECT_EQ(host::run_interpreter(path.c_str(), continue_and_count), 4);
        const std::string pid = read("after");
        ASSERT_FALSE(pid.empty()) << "it went on after the stop";
        EXPECT_EQ(stops_seen, std::vector<pid_t>(c.stops, static_cast<pid_t>(std::stol(pid))));
    }
    // Without a caller of its own, it is continued at once.
    EXPECT_EQ(host::run_interpreter(script("plain_stop", "kill -STOP $$; exit 6").c_str()), 6);
}

int failing_close_range(unsigned, unsigned, int)
{
    errno = ENOSYS;
    return -1;
}

// Where close_range fails (a kernel before 5.11), each descriptor above 2
// is marked close-on-exec one by one, however high; 0, 1 and 2 are not.
TEST(CloseOnExec, WithoutCloseRangeEachDescriptorIsMarkedOneByOne)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int low = open("/dev/null", O_RDONLY);
        const int high = fcntl(low, F_DUPFD, 900);
        host::mark_close_on_exec_above_standard(failing_close_range);
        bool right = low > STDERR_FILENO && high >= 900;
        for (const int fd : {low, high}) {
            right = right && (fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            right = right && !(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
