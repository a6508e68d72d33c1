/*
 * Moves a link's bytes into its descriptor and looks at the descriptor's state. write_some loops
 * only over interrupted calls, sending on a socket with flags that suppress both waiting and
 * SIGPIPE, and writing a file through a wrapper that does the signal part by hand; there the
 * descriptor itself must already be non-blocking. writable and far_end_gone both rest on poll, the
 * first with a deadline, the second with no wait at all.
 */
#include "platform/host/printer/printer_io.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/host/printer/printer_status.h"

namespace host {

namespace {

bool sigpipe_pending()
{
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// write(2) with SIGPIPE held back: a FIFO whose reader has gone answers
// EPIPE, and the signal it raised is taken off again before it is let
// through, unless one was already waiting.
ssize_t write_without_sigpipe(int fd, std::span<const uint8_t> bytes, WriteCall call)
{
    sigset_t pipe_only;
    sigset_t previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    bool masked = pthread_sigmask(SIG_BLOCK, &pipe_only, &previous) == 0;
    // Looked at after blocking and before the write, so that a SIGPIPE pending from elsewhere is
    // left for its owner.
    bool was_pending = sigpipe_pending();
    ssize_t written = call ? call(fd, bytes.data(), bytes.size()) : ::write(fd, bytes.data(), bytes.size());
    int write_error = errno;
    if (masked) {
        if (written < 0 && write_error == EPIPE && !was_pending) {
            const timespec no_wait{};
            // The zero timeout makes this return at once even if no signal is there. It must come
            // before the old mask is restored, which would deliver the signal.
            while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    // The signal calls may change errno, and write_some decides by it.
    errno = write_error;
    return written;
}

}  // namespace

int plain_ioctl(int fd, unsigned long request, int* argument) { return ::ioctl(fd, request, argument); }

ssize_t write_some(int fd, std::span<const uint8_t> bytes, Channel channel, WriteCall call)
{
    if (bytes.empty()) {
        return 0;
    }
    for (;;) {
        ssize_t written = channel == Channel::socket
                              ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                              : write_without_sigpipe(fd, bytes, call);
        if (written >= 0) {
            return written;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool writable(int fd, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Recomputed after each interruption, so signals cannot stretch the bound. Rounding up
        // keeps poll from ending early: 299.7 ms left asks for 300. A deadline already past clamps
        // to 0, one last look.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ask{fd, POLLOUT, 0};
        int ready = ::poll(&ask, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
        if (ready >= 0 || errno != EINTR) {
            return ready > 0 && (ask.revents & POLLOUT) && !(ask.revents & (POLLERR | POLLHUP | POLLNVAL));
        }
    }
}

bool far_end_gone(int fd, Channel channel)
{
    constexpr short GONE = POLLERR | POLLHUP | POLLNVAL | POLLRDHUP;
    // poll reports errors and hang-ups unasked, so a file asks for no events; any answer it gets
    // is in GONE, and only a socket reaches recv below.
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
    // At most 16 reads of 512 bytes, 8192 in one look, so a talkative peer cannot hold the caller
    // here.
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

uint8_t DescriptorLink::ready_if_writable() const
{
    return writable(fd_.get(), std::chrono::milliseconds::zero()) ? STATUS_READY : STATUS_BUSY;
}

}  // namespace host
