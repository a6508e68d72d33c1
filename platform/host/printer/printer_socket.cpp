// A raw TCP print server (port 9100 style): one connection kept for the
// run, made again when it has dropped or a command on it was cut short.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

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

class SocketLink final : public DescriptorLink {
public:
    SocketLink(std::string host, uint16_t port, const PrinterPortOptions& options)
        : DescriptorLink(Channel::socket),
          lookup_(std::move(host), std::to_string(port)),
          connect_bound_(options.connect_bound)
    {
    }

    // Connected, the peer still there, and the socket taking bytes now. A
    // peer that has closed or reset reads not there at the look that finds
    // it, so that the user hears of the job that ended; the next look
    // connects afresh.
    uint8_t readiness() override
    {
        if (fd_ && !still_open()) {
            return STATUS_ABSENT;
        }
        if (!fd_) {
            fd_ = connect_to(lookup_, connect_bound_);
            if (fd_) {
                send_at_once(fd_.get());
            }
        }
        return fd_ ? ready_if_writable() : STATUS_ABSENT;
    }

    bool reset() override { return true; }

private:
    HostLookup lookup_;
    std::chrono::milliseconds connect_bound_;
};

}  // namespace

std::unique_ptr<PrinterPort> open_socket_port(const std::string& host, uint16_t port,
                                              const PrinterPortOptions& options)
{
    return make_command_port(std::make_unique<SocketLink>(host, port, options), options);
}

}  // namespace host
