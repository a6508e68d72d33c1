#include "platform/host/process/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/process/owned_fd.h"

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
// The ending signal noted (0 while none has come), and whether the
// terminal's own key sent it.
volatile sig_atomic_t ending = 0;
volatile sig_atomic_t ending_typed = 0;
// The program's own process: a child between fork and exec still has
// these handlers.
pid_t program_pid = 0;
int wake_pipe[2] = {-1, -1};
std::atomic<unsigned> wakes{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "counted inside signal handlers");

// Room for the fatal handlers when the stack itself has overflowed.
alignas(16) char alternate_stack[64 * 1024];

// A terminal that takes no output (a stalled network, output stopped)
// must not keep the program from ending: writes here give up after this
// long. The terminal takes a screenful in well under it.
constexpr int WRITE_BOUND_MS = 200;
constexpr timespec WRITE_RETRY = {0, 5'000'000};

// The terminal's output opened once more, non-blocking: a description of
// the handlers' own, so that the flag never reaches the one the program
// shares with the shell. -1 when the terminal has no name to open.
int quick_out = -1;

int open_quick_out(int out)
{
    char name[PATH_MAX];
    if (ttyname_r(out, name, sizeof name) != 0) {
        return -1;
    }
    return open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Writes the bytes unless the terminal takes none for WRITE_BOUND_MS; true
// when all went. Safe in a signal handler.
bool write_all(int fd, const char* bytes, std::size_t length)
{
    if (fd == prepared.out && quick_out >= 0) {
        fd = quick_out;
    }
    const int64_t deadline = monotonic_ms() + WRITE_BOUND_MS;
    while (length > 0) {
        const int64_t left = deadline - monotonic_ms();
        pollfd pfd{fd, POLLOUT, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) == 0) {
            return false;
        }
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EAGAIN) {
            // A stopped terminal may still poll as writable.
            nanosleep(&WRITE_RETRY, nullptr);
            continue;
        }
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

void wake()
{
    const char byte = 1;
    const int saved = errno;
    wakes.fetch_add(1, std::memory_order_relaxed);
    (void)!write(wake_pipe[1], &byte, 1);
    errno = saved;
}

// The handlers' own restore: leave the program's screen, the original
// modes, what was typed dropped. Does nothing once the terminal has been
// given back. The modes are set at once, without waiting for output the
// terminal may never take.
void give_terminal_back()
{
    const int saved = errno;
    const int was = owner;
    owner = USER;
    if (was != USER) {
        write_all(prepared.out, prepared.leave);
        tcsetattr(prepared.in, TCSANOW, &prepared.original);
        tcflush(prepared.in, TCIFLUSH);
    }
    errno = saved;
}

// Each signal's name for the user, made before any handler can need it:
// "SIGTERM", "SIGRTMIN+3".
char signal_names[NSIG][24];

void name_the_signals()
{
    for (int number = 1; number < NSIG; ++number) {
        const char* abbreviation = sigabbrev_np(number);
        if (number >= SIGRTMIN && number <= SIGRTMAX) {
            std::snprintf(signal_names[number], sizeof signal_names[number], "SIGRTMIN+%d", number - SIGRTMIN);
        } else {
            std::snprintf(signal_names[number], sizeof signal_names[number], "SIG%s",
                          abbreviation ? abbreviation : "?");
        }
    }
}

// An ending signal is only noted, and the program's wait woken: the
// program itself gives the terminal back, settles what is on its way to
// the printer and ends. Asked again meanwhile (a second SIGTERM, Ctrl-C at
// the exit wait after a first), it ends at once. A hang-up may come twice
// for one closing of the terminal, so it never hurries the end.
void on_ending(int number, siginfo_t* info, void*)
{
    const int saved = errno;
    if (getpid() != program_pid) {
        // An interpreter not yet started: the signal ends it as it would.
        struct sigaction fresh{};
        fresh.sa_handler = SIG_DFL;
        sigaction(number, &fresh, nullptr);
        raise(number);
        errno = saved;
        return;
    }
    // A file printer's write past the size limit: that write is refused
    // (EFBIG) as on a full disk, and the program goes on.
    if (number == SIGXFSZ && info && info->si_pid == getpid()) {
        return;
    }
    if (child > 0) {
        // A stopped interpreter takes the hang-up only once continued.
        kill(static_cast<pid_t>(child), SIGHUP);
        kill(static_cast<pid_t>(child), SIGCONT);
    }
    if (ending != 0 && number != SIGHUP) {
        give_terminal_back();
        _exit(128 + ending);
    }
    if (ending == 0) {
        ending_typed = info && info->si_code == SI_KERNEL;
        ending = number;
    }
    wake();
    errno = saved;
}

void on_fatal(int number)
{
    // The disposition is back to the default (SA_RESETHAND): once this
    // handler returns, the raised signal ends the process as it would have.
    give_terminal_back();
    raise(number);
}

// Hands the terminal's foreground to a process group; from the background
// that would stop the program, so the stop signal is ignored meanwhile.
void give_foreground(pid_t group)
{
    if (tcgetpgrp(prepared.in) == group) {
        return;
    }
    struct sigaction ignore{};
    struct sigaction before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &before);
    tcsetpgrp(prepared.in, group);
    sigaction(SIGTTOU, &before, nullptr);
}

// After an interpreter that took the terminal's foreground for itself and
// did not give it back, the modes could not be set without stopping.
void become_foreground() { give_foreground(getpgrp()); }

// A process's parent, as /proc tells it; 0 when it cannot be read. Read
// with read(2) and parsed by hand: iostreams linked in for this alone
// tripled the program's size and raised its peak memory.
pid_t parent_of(pid_t pid)
{
    char line[512];
    const Fd stat(open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    const ssize_t length = stat ? read(stat.get(), line, sizeof line - 1) : -1;
    if (length <= 0) {
        return 0;
    }
    // "pid (name) state ppid ...": the name may hold anything, ") " too.
    const std::string_view text(line, static_cast<std::size_t>(length));
    const std::size_t after_name = text.rfind(") ");
    if (after_name == std::string_view::npos || after_name + 4 >= text.size()) {
        return 0;
    }
    pid_t parent = 0;
    for (std::size_t at = after_name + 4; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        parent = parent * 10 + (text[at] - '0');
    }
    return parent;
}

// Whether a job-control shell could continue the program after a stop: the
// program, or an ancestor in its process group (make, a wrapper script),
// has its parent in another group of the same session. Otherwise the group
// is orphaned: the kernel drops the stop, and nobody would send the
// continue. Not for a signal handler.
bool shell_could_continue()
{
    const pid_t group = getpgrp();
    const pid_t session = getsid(0);
    for (pid_t parent = getppid(); parent > 0; parent = parent_of(parent)) {
        if (getpgid(parent) != group) {
            return getsid(parent) == session;
        }
    }
    return false;
}

// Stops the program as a Ctrl-Z would, until it is continued (at once
// where the kernel drops the stop of a process group that no shell
// controls). Safe in a signal handler.
void stop_as_a_job()
{
    struct sigaction stop{};
    struct sigaction before{};
    stop.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop, &before);
    sigset_t just_stop;
    sigemptyset(&just_stop);
    sigaddset(&just_stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &just_stop, nullptr);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &before, nullptr);
}

// Leaves the program's screen for the user's, as on a stop.
void leave_for_a_stop()
{
    write_all(prepared.out, prepared.leave);
    tcsetattr(prepared.in, TCSADRAIN, &prepared.original);
    owner = USER;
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
        leave_for_a_stop();
        stopped = 1;
    }
    stop_as_a_job();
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

enum class Kind { ending, fatal, stop, resume, resize, ignored };

// Every signal handled. Those whose default ends the process end the
// program: the ones that come from outside (a kill, a timer, a limit) as
// endings, the faults of its own instructions and calls as they would,
// after the terminal is back. A stop, a continue and a resize are the
// screen's; SIGPIPE is ignored, as a printer or a standard error that has
// gone is told by its write.
struct Handling {
    int number;
    Kind kind;
};

constexpr Handling HANDLED[] = {
    {SIGTERM, Kind::ending},  {SIGHUP, Kind::ending},    {SIGINT, Kind::ending},  {SIGQUIT, Kind::ending},
    {SIGUSR1, Kind::ending},  {SIGUSR2, Kind::ending},   {SIGALRM, Kind::ending}, {SIGVTALRM, Kind::ending},
    {SIGPROF, Kind::ending},  {SIGPWR, Kind::ending},    {SIGXCPU, Kind::ending}, {SIGSTKFLT, Kind::ending},
    {SIGIO, Kind::ending},    {SIGXFSZ, Kind::ending},
    {SIGSEGV, Kind::fatal},   {SIGBUS, Kind::fatal},     {SIGFPE, Kind::fatal},   {SIGILL, Kind::fatal},
    {SIGABRT, Kind::fatal},   {SIGTRAP, Kind::fatal},    {SIGSYS, Kind::fatal},
    {SIGTSTP, Kind::stop},    {SIGCONT, Kind::resume},   {SIGWINCH, Kind::resize},
    {SIGPIPE, Kind::ignored},
};

// The real-time signals end the program too.
std::optional<Kind> kind_of(int number)
{
    if (number >= SIGRTMIN && number <= SIGRTMAX) {
        return Kind::ending;
    }
    const auto found = std::find_if(std::begin(HANDLED), std::end(HANDLED),
                                    [number](const Handling& h) { return h.number == number; });
    return found != std::end(HANDLED) ? std::optional<Kind>(found->kind) : std::nullopt;
}

// What a signal of each kind runs, in the order of Kind; ending and fatal
// handlers run with every other signal held, as nothing may interrupt the
// restore.
struct Action {
    void (*handler)(int);
    void (*informed)(int, siginfo_t*, void*);  // with SA_SIGINFO
    unsigned flags;
    bool hold_others;
};

const Action ACTIONS[] = {
    {nullptr, on_ending, SA_SIGINFO, true},
    {on_fatal, nullptr, SA_RESETHAND | SA_ONSTACK, true},
    {on_stop, nullptr, SA_RESTART, false},
    {on_continue, nullptr, SA_RESTART, false},
    {on_resize, nullptr, SA_RESTART, false},
    {SIG_IGN, nullptr, 0, false},
};

struct sigaction action_for(Kind kind)
{
    const Action& a = ACTIONS[static_cast<int>(kind)];
    struct sigaction action{};
    if (a.informed) {
        action.sa_sigaction = a.informed;
    } else {
        action.sa_handler = a.handler;
    }
    action.sa_flags = static_cast<int>(a.flags);
    if (a.hold_others) {
        sigfillset(&action.sa_mask);
    } else {
        sigemptyset(&action.sa_mask);
    }
    return action;
}

struct sigaction previous[NSIG];
bool installed[NSIG];

void install(int number, const struct sigaction& action)
{
    installed[number] = sigaction(number, &action, &previous[number]) == 0;
}

}  // namespace

SignalsHeld::SignalsHeld()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void install_signal_handlers(const Handover& handover)
{
    prepared = handover;
    if (quick_out >= 0) {
        close(quick_out);
    }
    quick_out = open_quick_out(prepared.out);
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);
    name_the_signals();
    program_pid = getpid();
    owner = PROGRAM;
    for (int number = 1; number < NSIG; ++number) {
        if (const std::optional<Kind> kind = kind_of(number)) {
            install(number, action_for(*kind));
        }
    }
}

void replace_handover(const Handover& handover)
{
    const SignalsHeld held;
    prepared = handover;
}

void remove_signal_handlers()
{
    for (int number = 1; number < NSIG; ++number) {
        if (installed[number]) {
            sigaction(number, &previous[number], nullptr);
            installed[number] = false;
        }
    }
    owner = USER;
    if (quick_out >= 0) {
        close(quick_out);
        quick_out = -1;
    }
}

int wake_fd() { return wake_pipe[0]; }

unsigned wake_count() { return wakes.load(std::memory_order_relaxed); }

void clear_wake_up()
{
    char bytes[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

// Each of these holds signals off, so that a handler never sees the owner
// and the modes disagree; so they set the modes at once, as a wait for
// output to drain would hold off an ending signal too.

bool take_resumed()
{
    const SignalsHeld held;
    const bool was = resumed != 0;
    resumed = 0;
    return was;
}

void lend_terminal()
{
    const SignalsHeld held;
    tcsetattr(prepared.in, TCSANOW, &prepared.original);
    tcflush(prepared.in, TCIFLUSH);
    owner = SHELL;
}

void shell_started(pid_t pid)
{
    child = pid;
    // An ending noted before the interpreter was known hangs it up now.
    if (ending != 0) {
        kill(pid, SIGHUP);
        kill(pid, SIGCONT);
    }
}

void reclaim_terminal()
{
    const SignalsHeld held;
    child = 0;
    // An ending that came while the interpreter was stopped has left the
    // terminal with the user's shell.
    if (ending != 0 && owner == USER) {
        return;
    }
    become_foreground();
    tcsetattr(prepared.in, TCSANOW, &prepared.program);
    owner = PROGRAM;
    resumed = 1;
}

void interpreter_stopped(pid_t pid)
{
    const pid_t group = getpgid(pid);
    if (ending == 0 && shell_could_continue()) {
        {
            const SignalsHeld held;
            become_foreground();
            leave_for_a_stop();
        }
        // Continued in the background (bg), it waits for the foreground;
        // an ending that came meanwhile (a hang-up) leaves the terminal
        // to the user's shell.
        do {
            stop_as_a_job();
        } while (ending == 0 && tcgetpgrp(prepared.in) != getpgrp() && shell_could_continue());
        if (ending == 0) {
            const SignalsHeld held;
            become_foreground();
            write_all(prepared.out, prepared.to_interpreter);
            tcsetattr(prepared.in, TCSADRAIN, &prepared.original);
            owner = SHELL;
        }
    }
    // The interpreter gets the terminal as it had it: a job-control shell
    // runs in a process group of its own, in the foreground. On an ending
    // it is only continued, to take its hang-up; the foreground stays.
    if (group > 0 && group != getpgrp()) {
        if (ending == 0) {
            give_foreground(group);
        }
        kill(-group, SIGCONT);
    } else {
        kill(pid, SIGCONT);
    }
}

int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

void terminal_given_back() { owner = USER; }

bool terminal_still_held() { return owner != USER; }

int ending_signal() { return ending; }

const char* ending_reason()
{
    const int number = ending;
    if (number == 0) {
        return nullptr;
    }
    if (number == SIGHUP) {
        return "a hang-up";
    }
    if (ending_typed && number == SIGINT) {
        return "Ctrl-C";
    }
    if (ending_typed && number == SIGQUIT) {
        return "Ctrl-\\";
    }
    return signal_names[number][0] ? signal_names[number] : "a signal";
}

void note_hang_up()
{
    const SignalsHeld held;
    if (ending == 0) {
        ending = SIGHUP;
    }
}

void note_endings_to_the_end()
{
    name_the_signals();
    program_pid = getpid();
    for (int number = 1; number < NSIG; ++number) {
        if (kind_of(number) == Kind::ending) {
            install(number, action_for(Kind::ending));
        }
    }
    install(SIGPIPE, action_for(Kind::ignored));
}

void stop_as_on_ctrl_z() { kill(0, SIGTSTP); }

bool write_within_bound(int out, std::string_view bytes) { return write_all(out, bytes.data(), bytes.size()); }

}  // namespace host
