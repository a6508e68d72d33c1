#include "platform/host/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace host {

namespace {

// Who the terminal belongs to.
enum Owner : int {
    USER,     // before the start, after the end, while stopped
    PROGRAM,  // the program's screen and modes
    SHELL,    // lent to an interpreter, still inside the program's screen
};

Handover prepared;
volatile sig_atomic_t owner = USER;
volatile sig_atomic_t stopped = 0;
volatile sig_atomic_t child = 0;
volatile sig_atomic_t resumed = 0;
int wake_pipe[2] = {-1, -1};

// Room for the fatal handlers when the stack itself has overflowed.
alignas(16) char alternate_stack[64 * 1024];

bool write_all(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const std::string& bytes) { return write_all(fd, bytes.data(), bytes.size()); }

int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

void wake()
{
    const char byte = 1;
    const int saved = errno;
    (void)!write(wake_pipe[1], &byte, 1);
    errno = saved;
}

void on_ending(int number)
{
    if (child > 0) {
        kill(static_cast<pid_t>(child), SIGHUP);
    }
    give_terminal_back();
    _exit(128 + number);
}

void on_fatal(int number)
{
    // The disposition is back to the default (SA_RESETHAND): once this
    // handler returns, the raised signal ends the process as it would have.
    give_terminal_back();
    raise(number);
}

// Back to the program's modes and screen after a stop; the screen is
// repainted by the main loop.
void take_again()
{
    if (stopped || owner == PROGRAM) {
        tcsetattr(prepared.in, TCSADRAIN, &prepared.program);
        write_all(prepared.out, prepared.enter);
        owner = PROGRAM;
        stopped = 0;
        resumed = 1;
        wake();
    }
}

void on_stop(int)
{
    const int saved = errno;
    if (owner == PROGRAM) {
        write_all(prepared.out, prepared.leave);
        tcsetattr(prepared.in, TCSADRAIN, &prepared.original);
        owner = USER;
        stopped = 1;
    }
    struct sigaction stop{};
    struct sigaction mine{};
    stop.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop, &mine);
    sigset_t just_stop;
    sigemptyset(&just_stop);
    sigaddset(&just_stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &just_stop, nullptr);
    raise(SIGTSTP);
    // Continued, or never stopped: the kernel drops the stop of a process
    // group that no shell controls.
    sigaction(SIGTSTP, &mine, nullptr);
    if (stopped) {
        take_again();
    }
    errno = saved;
}

void on_continue(int)
{
    const int saved = errno;
    take_again();
    errno = saved;
}

void on_resize(int) { wake(); }

struct Disposition {
    int number;
    void (*handler)(int);
    unsigned flags;
    bool block_others;  // nothing may interrupt the restore
};

const Disposition DISPOSITIONS[] = {
    {SIGTERM, on_ending, 0, true},
    {SIGHUP, on_ending, 0, true},
    {SIGINT, on_ending, 0, true},
    {SIGQUIT, on_ending, 0, true},
    {SIGSEGV, on_fatal, SA_RESETHAND | SA_ONSTACK, true},
    {SIGBUS, on_fatal, SA_RESETHAND | SA_ONSTACK, true},
    {SIGFPE, on_fatal, SA_RESETHAND | SA_ONSTACK, true},
    {SIGILL, on_fatal, SA_RESETHAND | SA_ONSTACK, true},
    {SIGABRT, on_fatal, SA_RESETHAND | SA_ONSTACK, true},
    {SIGTSTP, on_stop, SA_RESTART, false},
    {SIGCONT, on_continue, SA_RESTART, false},
    {SIGWINCH, on_resize, SA_RESTART, false},
    {SIGPIPE, SIG_IGN, 0, false},
};

constexpr std::size_t DISPOSITION_COUNT = sizeof DISPOSITIONS / sizeof DISPOSITIONS[0];
struct sigaction previous[DISPOSITION_COUNT];

// Runs with every signal held off, so that a handler never sees the owner
// and the modes disagree.
template <class Step>
void without_signals(Step step)
{
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    step();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// After an interpreter that took the terminal's foreground for itself and
// did not give it back, the modes could not be set without stopping.
void become_foreground()
{
    if (tcgetpgrp(prepared.in) == getpgrp()) {
        return;
    }
    struct sigaction ignore{};
    struct sigaction before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &before);
    tcsetpgrp(prepared.in, getpgrp());
    sigaction(SIGTTOU, &before, nullptr);
}

}  // namespace

void install_signal_handlers(const Handover& handover)
{
    prepared = handover;
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);
    owner = PROGRAM;
    for (std::size_t i = 0; i < DISPOSITION_COUNT; ++i) {
        const Disposition& d = DISPOSITIONS[i];
        struct sigaction action{};
        action.sa_handler = d.handler;
        action.sa_flags = static_cast<int>(d.flags);
        if (d.block_others) {
            sigfillset(&action.sa_mask);
        } else {
            sigemptyset(&action.sa_mask);
        }
        sigaction(d.number, &action, &previous[i]);
    }
}

void remove_signal_handlers()
{
    for (std::size_t i = 0; i < DISPOSITION_COUNT; ++i) {
        sigaction(DISPOSITIONS[i].number, &previous[i], nullptr);
    }
    owner = USER;
}

int wake_fd() { return wake_pipe[0]; }

bool take_wake_up()
{
    bool woken = false;
    char bytes[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], bytes, sizeof bytes) > 0) {
        woken = true;
    }
    return woken;
}

bool take_resumed()
{
    bool was = false;
    without_signals([&] {
        was = resumed != 0;
        resumed = 0;
    });
    return was;
}

void lend_terminal()
{
    without_signals([] {
        tcsetattr(prepared.in, TCSADRAIN, &prepared.original);
        owner = SHELL;
    });
}

void shell_started(pid_t pid) { child = pid; }

void reclaim_terminal()
{
    without_signals([] {
        child = 0;
        become_foreground();
        tcsetattr(prepared.in, TCSADRAIN, &prepared.program);
        owner = PROGRAM;
        resumed = 1;
    });
}

void drain_input(const Handover& handover, int bound_ms)
{
    if (!handover.cursor_query.empty() && write_all(handover.out, handover.cursor_query)) {
        // Everything up to the answer (ESC [ row ; col R) is dropped.
        enum { GROUND, ESCAPE, BRACKET, NUMBERS } state = GROUND;
        bool answered = false;
        const int64_t deadline = monotonic_ms() + bound_ms;
        while (!answered) {
            const int64_t left = deadline - monotonic_ms();
            pollfd pfd{handover.in, POLLIN, 0};
            if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0 || !(pfd.revents & POLLIN)) {
                break;
            }
            unsigned char bytes[256];
            const ssize_t n = read(handover.in, bytes, sizeof bytes);
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n && !answered; ++i) {
                const unsigned char b = bytes[i];
                if (b == 0x1B) {
                    state = ESCAPE;
                } else if (state == ESCAPE) {
                    state = b == '[' ? BRACKET : GROUND;
                } else if ((state == BRACKET || state == NUMBERS) && ((b >= '0' && b <= '9') || b == ';')) {
                    state = NUMBERS;
                } else {
                    answered = state == NUMBERS && b == 'R';
                    state = GROUND;
                }
            }
        }
    }
    tcflush(handover.in, TCIFLUSH);
}

void give_terminal_back()
{
    const int saved = errno;
    const int was = owner;
    owner = USER;
    if (was != USER) {
        write_all(prepared.out, prepared.leave);
        if (was == PROGRAM) {
            drain_input(prepared, DRAIN_BOUND_MS);
        }
        tcsetattr(prepared.in, TCSAFLUSH, &prepared.original);
    }
    errno = saved;
}

void terminal_given_back() { owner = USER; }

}  // namespace host
