#include "platform/host/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/host/process/shell.h"
#include "platform/host/process/signals.h"

namespace host {

namespace {

// Ctrl-C's character, as the keyboard gives it.
constexpr uint8_t CTRL_C = 0x03;

bool readable(int fd, int timeout_ms)
{
    pollfd pfd{fd, POLLIN, 0};
    return poll(&pfd, 1, timeout_ms) > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR));
}

}  // namespace

TerminalConsole::TerminalConsole(Terminal& terminal, int esc_delay_ms, std::function<void(int status)> end_program)
    : terminal_(terminal), decoder_(esc_delay_ms), end_program_(std::move(end_program))
{
}

// Only when a signal has asked for it are the size and the wake
// descriptor looked at: a present costs no system call but its write.
void TerminalConsole::present(const pc::TextMode& screen)
{
    end_if_signalled();
    if (wake_count() != wakes_seen_) {
        take_wake_up();
    }
    terminal_.presenter().present(screen);
}

void TerminalConsole::take_wake_up()
{
    clear_wake_up();
    wakes_seen_ = wake_count();
    if (take_resumed()) {
        terminal_.forget_screen();
    }
    terminal_.refresh_size();
}

void TerminalConsole::bell() { terminal_.presenter().ring_bell(); }

bool TerminalConsole::read_input()
{
    uint8_t bytes[256];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    if (n <= 0) {
        return false;
    }
    const int64_t now = monotonic_ms();
    for (ssize_t i = 0; i < n; ++i) {
        decoder_.feed(bytes[i], now);
    }
    return true;
}

// The terminal has hung up without a SIGHUP reaching us: end as if it had.
void TerminalConsole::terminal_gone()
{
    note_hang_up();
    end_if_signalled();
}

// An ending signal only noted by its handler ends the program here, at
// its next look at the terminal.
void TerminalConsole::end_if_signalled()
{
    if (const int number = ending_signal()) {
        end_program_(128 + number);
    }
}

void TerminalConsole::suspend() { stop_as_on_ctrl_z(); }

std::optional<DecodedKey> TerminalConsole::poll_key()
{
    end_if_signalled();
    while (readable(STDIN_FILENO, 0)) {
        if (!read_input()) {
            terminal_gone();
            break;
        }
    }
    return decoder_.take(monotonic_ms());
}

DecodedKey TerminalConsole::wait_key(const pc::TextMode& screen) { return *await_key(screen, std::nullopt); }

std::optional<DecodedKey> TerminalConsole::wait_key_for(const pc::TextMode& screen, std::chrono::milliseconds bound)
{
    return await_key(screen, monotonic_ms() + bound.count());
}

std::optional<DecodedKey> TerminalConsole::await_key(const pc::TextMode& screen, std::optional<int64_t> until_ms)
{
    present(screen);
    for (;;) {
        end_if_signalled();
        const int64_t now = monotonic_ms();
        if (const auto key = decoder_.take(now)) {
            // While the terminal is too small the user cannot see what a
            // key would do, so keys typed then are dropped; the notice
            // offers Ctrl-C as the way out, which ends as at a prompt.
            if (terminal_.presenter().showed_screen()) {
                return *key;
            }
            if ((key->code & 0xFF) == CTRL_C && !key->pasted) {
                end_by_break();
            }
            continue;
        }
        int timeout = decoder_.timeout_ms(now);
        if (until_ms) {
            if (now >= *until_ms) {
                return std::nullopt;
            }
            const int left = static_cast<int>(std::min<int64_t>(*until_ms - now, INT_MAX));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0) {
            continue;  // a signal; what it wants shows on the wake descriptor
        }
        if (fds[1].revents & POLLIN) {
            take_wake_up();
            present(screen);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !read_input()) {
            terminal_gone();
        }
    }
}

int TerminalConsole::run_interpreter(const char* path, const pc::TextMode& screen)
{
    terminal_.presenter().set_centred(false);
    present(screen);
    terminal_.lend();
    decoder_.clear();
    lend_terminal();
    const int status = host::run_interpreter(path, interpreter_stopped);
    reclaim_terminal();
    terminal_.reclaim();
    take_wake_up();
    terminal_.presenter().set_centred(true);
    return status;
}

void TerminalConsole::end_by_break()
{
    end_program_(128 + SIGINT);
    std::_Exit(128 + SIGINT);
}

}  // namespace host
