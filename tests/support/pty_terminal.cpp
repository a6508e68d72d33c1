/*
 * Runs a program on the far side of a pseudo-terminal and plays its output into a libvterm screen
 * that the queries read cell by cell. Bytes leave the master through read_available, which pump,
 * the waits and send call, so nothing new reaches the screen or the output log between those
 * calls. Reading also drives the emulator's callbacks, which keep the cursor, bell and mouse state
 * and write answers to queries back to the program. reap collects the child's end into status_,
 * and from then on its process numbers are no longer signalled or waited for.
 */
#include "support/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "support/vterm_callbacks.h"

namespace pty {

namespace {

using Clock = std::chrono::steady_clock;

// Takes its reason from errno, so it has to come straight after the failed call, before anything
// else can change errno.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Conditions on what sends no output (the line's modes, a process's state)
// are looked at again this often while a wait lasts.
constexpr int RECHECK_MS = 20;

// The small job-control shell: the program in a process group of its own,
// in the terminal's foreground; the shell waits and ends as it ended.
[[noreturn]] void run_as_job(const std::vector<char*>& argv, int report_fd)
{
    const pid_t job = fork();
    if (job == 0) {
        // Parent and child both set the group, here and after the fork, because either may run
        // first: the child needs the group before it takes the foreground, the shell before it
        // reports the job.
        setpgid(0, 0);
        sigset_t hold;
        sigemptyset(&hold);
        // A process outside the foreground group that calls tcsetpgrp gets SIGTTOU, which would
        // stop it here. The signal is held back for that call only, since a blocked mask would
        // pass through execv to the program.
        sigaddset(&hold, SIGTTOU);
        sigprocmask(SIG_BLOCK, &hold, nullptr);
        tcsetpgrp(STDIN_FILENO, getpid());
        sigprocmask(SIG_UNBLOCK, &hold, nullptr);
        execv(argv[0], argv.data());
        // _exit, not exit: the fork copied the test's stdio buffers and exit handlers, and they
        // must not run a second time here.
        _exit(127);
    }
    setpgid(job, job);
    (void)!write(report_fd, &job, sizeof job);
    close(report_fd);
    int status = 0;
    // Without WUNTRACED a stopped job does not end this wait, so the shell stays until the job has
    // really ended.
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        // The shell dies of the same signal, so the test's waitpid sees what the job's end looked
        // like. The default action is restored first, as an inherited "ignore" would let raise
        // return.
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

[[noreturn]] void exec_child(const Launch& launch, int report_fd)
{
    // The default goes in before the loop, and contains looks at the name alone: a TERM given as
    // nullopt counts as given, so no default is set and the loop removes the variable.
    if (!launch.env.contains("TERM")) {
        setenv("TERM", "xterm-256color", 1);
    }
    for (const auto& [name, value] : launch.env) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    // Standard input alone is replaced; output and errors still go to the terminal, which also
    // stays the controlling terminal.
    if (launch.stdin_from_dev_null) {
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            close(null);
        }
    }
    std::vector<char*> argv;
    for (const std::string& arg : launch.argv) {
        // The pointers lead into launch.argv, which outlives them: this function ends in execv or
        // _exit. execv asks for non-const pointers but does not write through them.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    if (launch.as_job) {
        run_as_job(argv, report_fd);
    }
    close(report_fd);
    execv(argv[0], argv.data());
    // Written to the terminal, so a wrong path shows up in the screen text of a failing test. The
    // size leaves out the closing NUL.
    const char message[] = "pty_terminal: cannot start the program\r\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(127);
}

Colour colour_of(const VTermScreen* screen, const VTermColor& colour, bool foreground)
{
    Colour out;
    // The default is tested first, because libvterm marks it with a flag beside the colour's type:
    // a default colour would otherwise pass for an indexed or direct one.
    const bool is_default =
        foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour);
    if (is_default) {
        out.kind = Colour::Kind::default_colour;
    } else if (VTERM_COLOR_IS_INDEXED(&colour)) {
        out.kind = Colour::Kind::indexed;
        out.index = colour.indexed.idx;
    } else {
        out.kind = Colour::Kind::direct;
    }
    // The conversion works in place, so it gets a copy. It is done for all three kinds, which lets
    // a test compare rgb without looking at kind.
    VTermColor shown = colour;
    vterm_screen_convert_color_to_rgb(screen, &shown);
    out.rgb = {shown.rgb.red, shown.rgb.green, shown.rgb.blue};
    return out;
}

// Column of a byte offset in a UTF-8 row: the code points before it.
int column_of(const std::string& row, std::size_t offset)
{
    // Continuation bytes have the form 10xxxxxx and are not counted. In "é│x" the x is at byte 5,
    // after C3 A9 E2 94 82; two of these start a character, so its column is 2. This holds because
    // row_text writes one code point a cell.
    return static_cast<int>(std::count_if(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(offset),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The emulator's reports about the terminal, and its answers to queries
// (a cursor position report, for one), which go back to the program.
struct EmulatorEvents {
    static void write_back(const char* bytes, std::size_t length, void* user)
    {
        auto* term = static_cast<PtyTerminal*>(user);
        while (length > 0) {
            // The master may take only part of the bytes, hence the loop. While the constructor
            // replays earlier_output, master_ is still -1 and the write fails, so queries in that
            // text are answered to nobody.
            const ssize_t n = write(term->master_, bytes, length);
            if (n <= 0) {
                return;
            }
            bytes += n;
            length -= static_cast<std::size_t>(n);
        }
    }

    static int property(VTermProp prop, VTermValue* value, void* user)
    {
        auto* term = static_cast<PtyTerminal*>(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            term->cursor_visible_ = value->boolean != 0;
            break;
        case VTERM_PROP_ALTSCREEN:
            term->alternate_screen_ = value->boolean != 0;
            break;
        case VTERM_PROP_MOUSE:
            // Stays true once set: a program that turns mouse reporting off again as it ends is
            // still known to have used it.
            term->mouse_seen_ = term->mouse_seen_ || value->number != VTERM_PROP_MOUSE_NONE;
            break;
        default:
            break;
        }
        return 1;
    }

    static int bell(void* user)
    {
        ++static_cast<PtyTerminal*>(user)->bells_;
        return 1;
    }

    // libvterm keeps the pointer to this table, not a copy, so it has to outlive the terminals.
    // They share it; the user pointer tells them apart.
    static inline const VTermScreenCallbacks callbacks = screen_callbacks(&property, &bell);
};

// Puts the top bits in the lead byte and six bits in each that follows: U+2502 gives E2 94 82.
// Expects a code point no higher than U+10FFFF.
std::string utf8(char32_t code)
{
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

PtyTerminal::PtyTerminal(const Launch& launch) : rows_(launch.rows), cols_(launch.cols)
{
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    // Set before the reset, so that the properties the reset announces already reach this object.
    vterm_screen_set_callbacks(screen_, &EmulatorEvents::callbacks, this);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, &EmulatorEvents::write_back, this);
    // Goes to the emulator alone and not into output_, so that output() holds just the bytes of
    // the program under test.
    if (!launch.earlier_output.empty()) {
        vterm_input_write(vt_, launch.earlier_output.data(), launch.earlier_output.size());
    }
    start(launch);
}

PtyTerminal::~PtyTerminal()
{
    // Closing the master hangs up the line, as closing a terminal window
    // does; whatever still runs is then killed.
    if (master_ >= 0) {
        close(master_);
    }
    if (!exited()) {
        // With as_job, pid_ is the shell. Killing the shell alone would leave the job running, so
        // the job is killed first.
        if (program_ != pid_) {
            kill(program_, SIGKILL);
        }
        kill(pid_, SIGKILL);
        int status = 0;
        // May block, as SIGKILL cannot be ignored and also ends a stopped process. It keeps the
        // child from staying behind as a zombie.
        waitpid(pid_, &status, 0);
    }
    vterm_free(vt_);
}

void PtyTerminal::start(const Launch& launch)
{
    if (launch.argv.empty()) {
        throw std::invalid_argument("pty_terminal: no program to start");
    }
    // Handed to forkpty, so the program finds the right size at its first look and needs no
    // SIGWINCH.
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(cols_);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) {
        fail("forkpty");
    }
    if (pid_ == 0) {
        close(report[0]);
        exec_child(launch, report[1]);
    }
    // The parent's write end has to go before the read below: a shell that dies without reporting
    // then gives end of file instead of a read that never returns, and program_ stays at pid_.
    close(report[1]);
    program_ = pid_;
    if (launch.as_job) {
        pid_t job = -1;
        if (read(report[0], &job, sizeof job) == sizeof job) {
            program_ = job;
        }
    }
    close(report[0]);
    // Non-blocking, so that neither a read nor a write can hold up the test after poll.
    // Close-on-exec keeps programs started later from holding the master open, which would stop
    // its closing from hanging up the line.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
}

// Takes at most one buffer and says whether it got something; a timeout, a hang-up and a read
// error all give false. After hang_up master_ is -1, which poll skips, so the result is false then
// too.
bool PtyTerminal::read_available(int timeout_ms)
{
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0 || !(pfd.revents & POLLIN)) {
        return false;
    }
    char buffer[16384];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    // The callbacks run inside this call, so a query in the buffer is answered before it returns.
    vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
    return true;
}

void PtyTerminal::pump()
{
    while (read_available(0)) {
    }
    reap();
}

void PtyTerminal::reap()
{
    if (exited()) {
        return;
    }
    int status = 0;
    // WNOHANG gives 0 while the child runs, which leaves status_ empty. A match means the kernel
    // has released the process number, so it is not asked about again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
    }
}

// Reads and tests the condition before looking at the clock, so even a zero timeout gets one try
// and output that arrives just before the deadline still counts.
bool PtyTerminal::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pump();
        if (condition()) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // Wake on output, or to look again.
        const int wait_ms = static_cast<int>(std::min<int64_t>(left, RECHECK_MS));
        // Waits without reading, as the next round's pump does that. With 5000 ms left it sleeps
        // up to 20 ms, with 7 ms left up to 7.
        pollfd pfd{master_, POLLIN, 0};
        // poll reports a hang-up at once and again at each call, so without the pause the loop
        // would spin until the deadline.
        if (poll(&pfd, 1, wait_ms) > 0 && !(pfd.revents & POLLIN)) {
            // Nobody holds the line open any more: nothing will come on it.
            poll(nullptr, 0, wait_ms);
        }
    }
}

bool PtyTerminal::wait_for_text(std::string_view utf8_text, std::chrono::milliseconds timeout)
{
    return wait_until([&] { return screen_contains(utf8_text); }, timeout);
}

bool PtyTerminal::wait_for_exit(std::chrono::milliseconds timeout)
{
    const bool ended = wait_until([&] { return exited(); }, timeout);
    // The wait's last pump read first and reaped after, so the program may have written its final
    // bytes in between. This second pump picks them up.
    pump();
    return ended;
}

void PtyTerminal::send(std::string_view bytes)
{
    // When this time runs out or the line hangs up, the call returns with the remaining bytes
    // unsent and throws nothing.
    const auto deadline = Clock::now() + DEFAULT_WAIT;
    while (master_ >= 0 && !bytes.empty() && Clock::now() < deadline) {
        // Keep reading while writing, so that a program blocked on its
        // output cannot block us.
        pollfd pfd{master_, POLLIN | POLLOUT, 0};
        if (poll(&pfd, 1, 100) <= 0) {
            continue;
        }
        if (pfd.revents & POLLIN) {
            read_available(0);
        }
        if (pfd.revents & POLLOUT) {
            const ssize_t n = write(master_, bytes.data(), bytes.size());
            // A full line or an interrupted call is tried again in the next round; other errors
            // throw.
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                fail("write to the pseudo-terminal");
            }
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        // Looked at last, so that output which came together with the hang-up is read first.
        if (pfd.revents & (POLLHUP | POLLERR)) {
            return;
        }
    }
}

void PtyTerminal::signal(int number)
{
    // Once the end has been collected, the number may belong to an unrelated process.
    if (!exited()) {
        kill(program_, number);
    }
}

void PtyTerminal::resize(int rows, int cols)
{
    rows_ = rows;
    cols_ = cols;
    // The emulator changes before the kernel tells the program, so whatever the program redraws
    // for the new size meets a screen of that size.
    vterm_set_size(vt_, rows, cols);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) {
        fail("TIOCSWINSZ");
    }
}

void PtyTerminal::take_output(bool taken)
{
    // Flow control on the program's side of the line, as XOFF would set it
    // on a terminal: its writes wait until output is started again. The
    // line is opened through the master, not by its name, which a build
    // chroot's devpts may not let its user open.
    const int line = ioctl(master_, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The stop belongs to the terminal and not to this descriptor, so it lasts after the close
    // below. O_NOCTTY keeps the line from becoming the test's own controlling terminal.
    if (line < 0 || tcflow(line, taken ? TCOON : TCOOFF) != 0) {
        fail("tcflow");
    }
    close(line);
}

void PtyTerminal::hang_up()
{
    if (master_ >= 0) {
        close(master_);
        // The -1 turns later reads and sends into no-ops and keeps the destructor from closing the
        // descriptor twice.
        master_ = -1;
    }
}

Cell PtyTerminal::cell(int row, int col) const
{
    VTermScreenCell raw{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &raw);
    Cell out;
    const uint32_t ch = raw.chars[0];
    // libvterm gives 0 for an erased cell and UINT32_MAX for the right half of a wide character.
    // Both become a blank, so a row keeps one code point a column, but only the first counts as
    // erased. Combining characters after chars[0] are left out.
    out.ch = (ch == 0 || ch == UINT32_MAX) ? U' ' : static_cast<char32_t>(ch);
    out.erased = ch == 0;
    out.fg = colour_of(screen_, raw.fg, true);
    out.bg = colour_of(screen_, raw.bg, false);
    out.bold = raw.attrs.bold;
    out.blink = raw.attrs.blink;
    out.reverse = raw.attrs.reverse;
    out.underline = raw.attrs.underline != VTERM_UNDERLINE_OFF;
    return out;
}

std::string PtyTerminal::row_text(int row) const
{
    std::string text;
    for (int col = 0; col < cols_; ++col) {
        text += utf8(cell(row, col).ch);
    }
    return text;
}

std::string PtyTerminal::screen_text() const
{
    std::string text;
    for (int row = 0; row < rows_; ++row) {
        text += row_text(row);
        text += '\n';
    }
    return text;
}

bool PtyTerminal::screen_contains(std::string_view utf8_text) const { return find_text(utf8_text).has_value(); }

std::optional<std::pair<int, int>> PtyTerminal::find_text(std::string_view utf8_text) const
{
    // Searches row by row from the top, so text that wraps onto the next row is not found.
    // Comparing bytes is enough, as a UTF-8 sequence cannot match in the middle of another.
    for (int row = 0; row < rows_; ++row) {
        const std::string text = row_text(row);
        const std::size_t at = text.find(utf8_text);
        if (at != std::string::npos) {
            return std::pair{row, column_of(text, at)};
        }
    }
    return std::nullopt;
}

Cursor PtyTerminal::cursor() const
{
    VTermPos pos{};
    // The position comes from the emulator's state at this moment, the visibility from the last
    // property callback.
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row, pos.col, cursor_visible_};
}

termios PtyTerminal::modes() const
{
    termios modes{};
    // On Linux the master answers with the settings of the line itself, as the program set them.
    // After hang_up there is no master, and this throws.
    if (tcgetattr(master_, &modes) != 0) {
        fail("tcgetattr");
    }
    return modes;
}

std::optional<int> PtyTerminal::exit_status() const
{
    if (status_ && WIFEXITED(*status_)) {
        return WEXITSTATUS(*status_);
    }
    return std::nullopt;
}

std::optional<int> PtyTerminal::terminating_signal() const
{
    if (status_ && WIFSIGNALED(*status_)) {
        return WTERMSIG(*status_);
    }
    return std::nullopt;
}

std::string PtyTerminal::describe_end() const
{
    std::string end = "still running";
    // Goes by status_, so "still running" means that no pump or wait has collected an end yet.
    if (exit_status()) {
        end = "exit status " + std::to_string(*exit_status());
    } else if (terminating_signal()) {
        end = std::string("ended by signal ") + strsignal(*terminating_signal());
    }
    return end + "; screen:\n" + screen_text();
}

}  // namespace pty
