#include "platform/host/process/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/host/process/signals.h"

namespace host {

namespace {

bool set(const char* value) { return value && *value; }

// In the child: every signal as a freshly started program has it.
void default_signals()
{
    struct sigaction fresh{};
    fresh.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        sigaction(number, &fresh, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child: only the terminal's 0, 1 and 2 go on to the interpreter,
// whatever the program's libraries hold open (the sound library keeps
// its device, or a socket to a sound server). They close at the exec, so
// that the report descriptor still tells of a failed one.
void only_standard_descriptors()
{
    close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
}

[[noreturn]] void exec_interpreter(const char* path, int report_fd)
{
    default_signals();
    only_standard_descriptors();
    char* const argv[] = {const_cast<char*>(path), nullptr};
    execvp(path, argv);
    const int error = errno;
    (void)!write(report_fd, &error, sizeof error);
    _exit(127);
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// True when the child reported that exec failed; the report descriptor
// closes without a word when exec succeeds.
bool exec_failed(int report_fd)
{
    int error = 0;
    ssize_t n;
    do {
        n = read(report_fd, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace

const char* interpreter_path(const char* comspec, const char* shell)
{
    if (set(comspec)) {
        return comspec;
    }
    return set(shell) ? shell : "/bin/sh";
}

int run_interpreter(const char* path)
{
    if (!set(path)) {
        return -1;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    // As system() does, the program ignores what the user's keys send while
    // the interpreter has the terminal; a stop sent to the program alone
    // would leave the interpreter without its terminal, so it is ignored
    // too (the interpreter has job control of its own).
    constexpr int HELD[] = {SIGINT, SIGQUIT, SIGTSTP};
    struct sigaction ignore{};
    struct sigaction old[std::size(HELD)]{};
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < std::size(HELD); ++i) {
        sigaction(HELD[i], &ignore, &old[i]);
    }

    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        exec_interpreter(path, report[1]);
    }
    close(report[1]);
    int result = -1;
    if (pid > 0) {
        shell_started(pid);
        const bool failed = exec_failed(report[0]);
        const int status = wait_for(pid);
        result = failed ? -1 : status;
    }
    close(report[0]);
    for (std::size_t i = 0; i < std::size(HELD); ++i) {
        sigaction(HELD[i], &old[i], nullptr);
    }
    return result;
}

}  // namespace host
