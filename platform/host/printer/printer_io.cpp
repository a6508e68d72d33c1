#include "platform/host/printer/printer_io.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

namespace host {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The pause between tries on a device whose poll() reports it writable
// when it is not (the lp driver has no poll of its own).
constexpr std::chrono::milliseconds RETRY_PAUSE{20};

bool sigpipe_pending()
{
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// write(2) with SIGPIPE held back: a FIFO whose reader has gone answers
// EPIPE, and the signal it raised is taken off again before it is let
// through, unless one was already waiting.
ssize_t write_without_sigpipe(int fd, const uint8_t* byte)
{
    sigset_t pipe_only;
    sigset_t previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    bool masked = pthread_sigmask(SIG_BLOCK, &pipe_only, &previous) == 0;
    bool was_pending = sigpipe_pending();
    ssize_t written = ::write(fd, byte, 1);
    int write_error = errno;
    if (masked) {
        if (written < 0 && write_error == EPIPE && !was_pending) {
            const timespec no_wait{};
            while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    errno = write_error;
    return written;
}

ssize_t put_once(int fd, uint8_t byte, Channel channel)
{
    if (channel == Channel::socket) {
        return ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return write_without_sigpipe(fd, &byte);
}

int poll_milliseconds(SteadyClock::duration left)
{
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace

Put put_byte(int fd, uint8_t byte, std::chrono::milliseconds bound, Channel channel)
{
    const auto deadline = SteadyClock::now() + bound;
    bool poll_said_ready = false;
    for (;;) {
        ssize_t written = put_once(fd, byte, channel);
        if (written == 1) {
            return Put::taken;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return Put::failed;
        }
        auto left = deadline - SteadyClock::now();
        if (left <= SteadyClock::duration::zero()) {
            return Put::timed_out;
        }
        if (poll_said_ready) {
            std::this_thread::sleep_for(std::min<SteadyClock::duration>(left, RETRY_PAUSE));
            poll_said_ready = false;
            continue;
        }
        pollfd ask{fd, POLLOUT, 0};
        int ready = ::poll(&ask, 1, poll_milliseconds(left));
        if (ready < 0 && errno != EINTR) {
            return Put::failed;
        }
        poll_said_ready = ready > 0;
    }
}

bool far_end_gone(int fd, Channel channel)
{
    constexpr short GONE = POLLERR | POLLHUP | POLLNVAL | POLLRDHUP;
    pollfd ask{fd, static_cast<short>(channel == Channel::socket ? POLLIN | POLLRDHUP : 0), 0};
    if (::poll(&ask, 1, 0) <= 0) {
        return false;
    }
    if (ask.revents & GONE) {
        return true;
    }
    // A print server may talk back; what it says is of no use here. A
    // bounded drain: the next look reads on.
    char discard[512];
    for (int round = 0; round < 16; ++round) {
        ssize_t got = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
    }
    return false;
}

}  // namespace host
