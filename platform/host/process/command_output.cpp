#include "platform/host/process/command_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/host/process/owned_fd.h"

extern char** environ;

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// The program's environment with LC_ALL=C in place of any LC_ALL: the
// command's output is read by a parser, not by the user.
std::vector<char*> c_locale_environment()
{
    static char c_locale[] = "LC_ALL=C";
    std::vector<char*> variables;
    for (char** variable = environ; *variable; ++variable) {
        if (!std::string_view(*variable).starts_with("LC_ALL=")) {
            variables.push_back(*variable);
        }
    }
    variables.push_back(c_locale);
    variables.push_back(nullptr);
    return variables;
}

pid_t spawn(const std::vector<std::string>& args, int output)
{
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp = c_locale_environment();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Whatever the program blocks or ignores, the command starts as usual.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failure = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failure == 0 ? pid : -1;
}

int exit_status(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until fd can be read; false at the deadline.
bool readable_in_time(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd watched{fd, POLLIN, 0};
        const int polled = poll(&watched, 1, static_cast<int>(left.count()));
        if (polled > 0) {
            return true;
        }
        if (polled < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Reads the command's output until it closes it and has ended; false at
// the deadline. The process is watched through a descriptor of its own, so
// that a command that closes its output and goes on is not waited for.
bool finished_in_time(int output, pid_t pid, Clock::time_point deadline, std::string& text)
{
    // Through syscall(2): Debian 12's header declares pidfd_open for C only.
    const Fd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!process) {
        return false;
    }
    for (;;) {
        if (!readable_in_time(output, deadline)) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(output, buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return readable_in_time(process.get(), deadline);
}

}  // namespace

std::optional<std::string> command_output(const std::vector<std::string>& argv, std::chrono::milliseconds bound)
{
    const Clock::time_point deadline = Clock::now() + bound;
    int ends[2];
    if (argv.empty() || pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const Fd from_command(ends[0]);
    Fd to_command(ends[1]);
    const pid_t pid = spawn(argv, to_command.get());
    to_command.reset();
    if (pid < 0) {
        return std::nullopt;
    }
    std::string text;
    const bool ended = finished_in_time(from_command.get(), pid, deadline, text);
    if (!ended) {
        // Its children too: one of them may hold the output open.
        kill(-pid, SIGKILL);
    }
    const int status = exit_status(pid);
    if (!ended || status != 0) {
        return std::nullopt;
    }
    return text;
}

}  // namespace host
