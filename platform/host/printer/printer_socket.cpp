// A raw TCP print server (port 9100 style): one connection kept for the
// run, made again when it has dropped.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_io.h"
#include "platform/host/printer/printer_status.h"

namespace host {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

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

Fd connect_to(const std::string& host, const std::string& service, std::chrono::milliseconds bound)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        return Fd{};
    }
    AddressList addresses(found);
    const auto deadline = SteadyClock::now() + bound;
    for (const addrinfo* address = found; address; address = address->ai_next) {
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

class SocketPort final : public PrinterPort {
public:
    SocketPort(std::string host, uint16_t port, const PrinterPortOptions& options)
        : host_(std::move(host)),
          service_(std::to_string(port)),
          write_bound_(options.write_bound),
          connect_bound_(options.connect_bound)
    {
    }

    uint8_t print(uint8_t byte) override
    {
        // After a byte has been lost, the rest of the command is dropped
        // at once rather than waited for; the next status read connects
        // again.
        if (!(stalled_ ? connected() : ensure_connected())) {
            stalled_ = true;
            return STATUS_ABSENT;
        }
        Put put = put_byte(fd_.get(), byte, stalled_ ? std::chrono::milliseconds::zero() : write_bound_,
                           Channel::socket);
        stalled_ = put != Put::taken;
        if (put == Put::failed) {
            fd_.reset();
            return STATUS_ABSENT;
        }
        return stalled_ ? static_cast<uint8_t>(STATUS_READY | STATUS_TIME_OUT) : STATUS_READY;
    }

    uint8_t initialise() override { return status(); }

    uint8_t status() override
    {
        stalled_ = false;
        return ensure_connected() ? STATUS_READY : STATUS_ABSENT;
    }

private:
    bool connected()
    {
        if (fd_ && far_end_gone(fd_.get(), Channel::socket)) {
            fd_.reset();
        }
        return static_cast<bool>(fd_);
    }

    bool ensure_connected()
    {
        if (!connected()) {
            fd_ = connect_to(host_, service_, connect_bound_);
        }
        return static_cast<bool>(fd_);
    }

    std::string host_;
    std::string service_;
    std::chrono::milliseconds write_bound_;
    std::chrono::milliseconds connect_bound_;
    Fd fd_;
    bool stalled_ = false;
};

}  // namespace

std::unique_ptr<PrinterPort> open_socket_port(const std::string& host, uint16_t port,
                                              const PrinterPortOptions& options)
{
    return std::make_unique<SocketPort>(host, port, options);
}

}  // namespace host
