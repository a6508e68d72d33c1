#include "platform/host/process/shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// One by one, the descriptors the process has open (as /proc lists them,
// read with system calls alone, as between fork and exec nothing may
// allocate); false when /proc cannot be read.
bool mark_listed_descriptors()
{
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    alignas(dirent64) char buffer[4096];
    long length;
    while ((length = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            int fd = 0;
            const char* digit = entry->d_name;
            for (; *digit >= '0' && *digit <= '9'; ++digit) {
                fd = fd * 10 + (*digit - '0');
            }
            if (*digit == '\0' && digit != entry->d_name && fd > STDERR_FILENO) {
                fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
    }
    close(dir);
    return length == 0;
}

// In the child: only the terminal's 0, 1 and 2 go on to the interpreter,
// whatever the program's libraries hold open (the sound library keeps
// its device, or a socket to a sound server). They close at the exec, so
// that the report descriptor still tells of a failed one.
void only_standard_descriptors() { mark_close_on_exec_above_standard(close_range); }

// Whether the descriptor is open on that same terminal device.
bool on_device(int fd, dev_t device)
{
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

// In the child: the interpreter's standard error is the terminal the
// program shows on (its standard output; it reads keys from standard
// input, and both must be terminals for it to run), whatever the
// program's own standard error was sent to: a shell is interactive, with
// a prompt and job control, only when its input and its error output are
// a terminal.
void terminal_as_standard_error()
{
    struct stat shown{};
    if (!isatty(STDOUT_FILENO) || fstat(STDOUT_FILENO, &shown) != 0 || on_device(STDERR_FILENO, shown.st_rdev)) {
        return;
    }
    dup2(STDOUT_FILENO, STDERR_FILENO);
}

[[noreturn]] void exec_interpreter(const char* path, int report_fd)
{
    default_signals();
    terminal_as_standard_error();
    only_standard_descriptors();
    char* const argv[] = {const_cast<char*>(path), nullptr};
    execvp(path, argv);
    const int error = errno;
    (void)!write(report_fd, &error, sizeof error);
    _exit(127);
}

int wait_for(pid_t pid, OnStopped on_stopped)
{
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WUNTRACED) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (WIFSTOPPED(status)) {
            on_stopped(pid);
            continue;
        }
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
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

void continue_interpreter(pid_t interpreter) { kill(interpreter, SIGCONT); }

void mark_close_on_exec_above_standard(CloseRange close_range)
{
    if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0 || mark_listed_descriptors()) {
        return;
    }
    rlimit limit{};
    const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    for (rlim_t fd = STDERR_FILENO + 1; fd < last; ++fd) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
}

const char* interpreter_path(const char* comspec, const char* shell)
{
    if (set(comspec)) {
        return comspec;
    }
    return set(shell) ? shell : "/bin/sh";
}

int run_interpreter(const char* path, OnStopped on_stopped)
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
        const int status = wait_for(pid, on_stopped);
        result = failed ? -1 : status;
    }
    close(report[0]);
    for (std::size_t i = 0; i < std::size(HELD); ++i) {
        sigaction(HELD[i], &old[i], nullptr);
    }
    return result;
}

}  // namespace host
