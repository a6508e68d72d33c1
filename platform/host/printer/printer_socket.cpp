// A raw TCP print server (port 9100 style): one connection kept for the
// run, made again when it has dropped or a command on it was cut short.
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "platform/host/printer/host_lookup.h"
#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_io.h"
#include "platform/host/printer/printer_status.h"

namespace host {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits for a non-blocking connect(2) to finish, up to the deadline.
bool connect_finished(int fd, SteadyClock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd ask{fd, POLLOUT, 0};
        int ready = ::poll(&ask, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
        if (ready > 0) {
            int error = 0;
            socklen_t size = sizeof error;
            return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// The look-up and the connection share one bound.
Fd connect_to(HostLookup& lookup, std::chrono::milliseconds bound)
{
    const auto deadline = SteadyClock::now() + bound;
    const AddressList addresses = lookup.addresses(bound);
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        Fd fd(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                       address->ai_protocol));
        if (!fd) {
            continue;
        }
        if (::connect(fd.get(), address->ai_addr, address->ai_addrlen) == 0) {
            return fd;
        }
        if ((errno == EINPROGRESS || errno == EINTR) && connect_finished(fd.get(), deadline)) {
            return fd;
        }
    }
    return Fd{};
}

// Nothing waits behind a full window: the socket takes bytes only while
// everything sent before has gone onto the wire, so that a print server
// that stops reading reads not ready after a command or two, instead of
// once a send buffer's worth of settings has piled up in the kernel; and
// each command goes out at once, not held back for the next.
void send_at_once(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &one, sizeof one);
}

// A print server passes on what it has received; what it has not
// acknowledged when a connection ends may never have reached the printer.
// Those bytes (the socket's unacknowledged count tells how many) go first
// on the next connection, so that a command cut there is finished with its
// rest, never repeated from its start.
class SocketLink final : public DescriptorLink {
public:
    SocketLink(std::string host, uint16_t port, const PrinterPortOptions& options)
        : DescriptorLink(Channel::socket),
          lookup_(std::move(host), std::to_string(port)),
          connect_bound_(options.connect_bound),
          call_(options.socket_call ? options.socket_call : plain_ioctl)
    {
    }

    // Connected, the peer still there, what an ended connection left
    // unacknowledged sent again, and the socket taking bytes now. A peer
    // that has closed or reset reads not there at the look that finds it,
    // so that the user hears of the job that ended; the next look connects
    // afresh.
    uint8_t readiness() override
    {
        if (fd_ && far_end_gone(fd_.get(), Channel::socket)) {
            end_connection();
            return STATUS_ABSENT;
        }
        if (!fd_) {
            fd_ = connect_to(lookup_, connect_bound_);
            if (fd_) {
                send_at_once(fd_.get());
            }
        }
        if (!fd_) {
            return STATUS_ABSENT;
        }
        if (!pending_.empty()) {
            const ssize_t taken = write(pending_);
            if (taken < 0) {
                end_connection();
                return STATUS_ABSENT;
            }
            pending_.erase(pending_.begin(), pending_.begin() + taken);
            if (!pending_.empty()) {
                return STATUS_BUSY;
            }
        }
        return ready_if_writable();
    }

    bool reset() override { return true; }

    ssize_t write(std::span<const uint8_t> bytes) override
    {
        const ssize_t taken = DescriptorLink::write(bytes);
        if (taken > 0) {
            remember(bytes.first(static_cast<std::size_t>(taken)));
        }
        return taken;
    }

    // The connection is given up: what the server did not acknowledge of
    // the command's start follows on the next one, before the rest. Where
    // the count cannot be read, the whole command goes again.
    std::optional<std::size_t> cut(std::size_t taken) override
    {
        return end_connection() ? std::optional<std::size_t>(taken) : std::nullopt;
    }

private:
    std::optional<std::size_t> unacknowledged() const
    {
        int count = 0;
        if (!fd_ || call_(fd_.get(), SIOCOUTQ, &count) < 0 || count < 0) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(count);
    }

    // Keeps the bytes written on this connection that the server has not
    // acknowledged yet: at most a window's worth, usually none.
    void remember(std::span<const uint8_t> bytes)
    {
        sent_.insert(sent_.end(), bytes.begin(), bytes.end());
        const std::size_t keep = std::min(unacknowledged().value_or(0), sent_.size());
        sent_.erase(sent_.begin(), sent_.end() - static_cast<std::ptrdiff_t>(keep));
    }

    // Drops the connection at once, so that nothing queued on it goes out
    // after all (a reset, not a close), and keeps what the server had not
    // acknowledged for the next one. False when the count cannot be read.
    bool end_connection()
    {
        const std::optional<std::size_t> count = unacknowledged();
        if (count) {
            const std::size_t keep = std::min(*count, sent_.size());
            pending_.insert(pending_.begin(), sent_.end() - static_cast<std::ptrdiff_t>(keep), sent_.end());
        }
        sent_.clear();
        if (fd_) {
            const linger reset_on_close{1, 0};
            setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof reset_on_close);
        }
        close();
        return count.has_value();
    }

    HostLookup lookup_;
    std::chrono::milliseconds connect_bound_;
    int (*call_)(int fd, unsigned long request, int* argument);
    // Written on this connection and not acknowledged yet; and what an
    // ended connection left unacknowledged, to go first on the next.
    std::vector<uint8_t> sent_;
    std::vector<uint8_t> pending_;
};

}  // namespace

std::unique_ptr<PrinterPort> open_socket_port(const std::string& host, uint16_t port,
                                              const PrinterPortOptions& options)
{
    return make_command_port(std::make_unique<SocketLink>(host, port, options), options);
}

}  // namespace host
