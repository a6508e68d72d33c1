// A raw TCP print server (port 9100 style): one connection kept for the
// run, made again when the server has closed it or the port gave it up.
// The server's connections are one stream that goes on: what it
// acknowledged on one, it has passed on to the printer, so the rest of a
// command cut there follows on the next.
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/printer/host_lookup.h"
#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_io.h"
#include "platform/host/printer/printer_status.h"

namespace host {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// RFC 8305: the next address is tried once the one before has had this
// long to connect, while it goes on trying.
constexpr auto NEXT_ADDRESS_AFTER = 250ms;
// A server that drops a new connection at once (a print-server box busy
// with another job) resets it just after our bytes have arrived: the
// first command on a connection is confirmed only once this has passed
// with no reset.
constexpr auto FRESH_GRACE = 200ms;
// How often the count of unacknowledged bytes is read while waiting.
constexpr auto ACK_PAUSE = 5ms;

int poll_for(pollfd* asks, std::size_t count, SteadyClock::time_point until)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    const int ready = ::poll(asks, count, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    return ready < 0 && errno == EINTR ? 0 : ready;
}

// An address as the kernel takes it, kept after its list is freed.
struct Address {
    sockaddr_storage bytes{};
    socklen_t length = 0;
    int family = AF_UNSPEC;

    bool operator==(const Address& other) const
    {
        return length == other.length && std::memcmp(&bytes, &other.bytes, length) == 0;
    }
};

// The order RFC 8305 tries addresses in: the families taking turns, the
// resolver's order kept within each, and the address that worked last
// first of all.
std::vector<Address> connection_order(const addrinfo* list, const std::optional<Address>& worked)
{
    std::vector<Address> first;
    std::vector<Address> other;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        Address address;
        std::memcpy(&address.bytes, entry->ai_addr, std::min<std::size_t>(entry->ai_addrlen, sizeof address.bytes));
        address.length = entry->ai_addrlen;
        address.family = entry->ai_family;
        (first.empty() || address.family == first.front().family ? first : other).push_back(address);
    }
    std::vector<Address> order;
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        for (const std::vector<Address>* family : {&first, &other}) {
            if (i < family->size()) {
                order.push_back((*family)[i]);
            }
        }
    }
    if (worked) {
        if (auto known = std::find(order.begin(), order.end(), *worked); known != order.end()) {
            std::rotate(order.begin(), known, known + 1);
        }
    }
    return order;
}

// One attempt under way.
struct Attempt {
    Fd fd;
    Address address;
};

// What connecting found: the connection and the address it reached, or
// the last error (ETIMEDOUT: no address answered in time).
struct Connection {
    Fd fd;
    Address address;
    int error = ETIMEDOUT;
};

// Connects to the first address that answers, starting the next while
// the earlier ones are still connecting, until the deadline.
Connection connect_first(const std::vector<Address>& order, SteadyClock::time_point deadline)
{
    Connection result;
    std::vector<Attempt> attempts;
    std::size_t next = 0;
    auto next_start = SteadyClock::now();
    while (SteadyClock::now() < deadline && (next < order.size() || !attempts.empty())) {
        if (next < order.size() && SteadyClock::now() >= next_start) {
            const Address& address = order[next++];
            Fd fd(::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (fd && (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.bytes), address.length) == 0 ||
                       errno == EINPROGRESS)) {
                attempts.push_back({std::move(fd), address});
                next_start = SteadyClock::now() + NEXT_ADDRESS_AFTER;
            } else {
                result.error = errno;
            }
            continue;
        }
        std::vector<pollfd> asks;
        for (const Attempt& attempt : attempts) {
            asks.push_back({attempt.fd.get(), POLLOUT, 0});
        }
        const auto until = next < order.size() ? std::min(deadline, next_start) : deadline;
        if (poll_for(asks.data(), asks.size(), until) <= 0) {
            continue;
        }
        for (std::size_t i = asks.size(); i-- > 0;) {
            if (asks[i].revents == 0) {
                continue;
            }
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(asks[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                result.fd = std::move(attempts[i].fd);
                result.address = attempts[i].address;
                return result;
            }
            result.error = error;
            attempts.erase(attempts.begin() + static_cast<std::ptrdiff_t>(i));
            next_start = SteadyClock::now();  // a refusal: the next address at once
        }
    }
    if (!attempts.empty()) {
        result.error = ETIMEDOUT;
    }
    return result;
}

// Nothing waits behind a full window: the socket takes bytes only while
// everything sent before has gone onto the wire, so that a print server
// that stops reading reads not ready after a command or two; each command
// goes out at once, not held back for the next; and any close, the
// program's end included, is a reset, so that nothing left in the socket
// goes out after the program has given it up.
void set_up(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &one, sizeof one);
    const linger reset_on_close{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof reset_on_close);
}

// The server has reset the connection (or both its halves are shut).
bool reset_seen(int fd)
{
    pollfd ask{fd, 0, 0};
    return ::poll(&ask, 1, 0) > 0 && (ask.revents & (POLLERR | POLLHUP));
}

class SocketLink final : public DescriptorLink {
public:
    SocketLink(std::string host, uint16_t port, const PrinterPortOptions& options)
        : DescriptorLink(Channel::socket),
          name_(host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                                    : host + ":" + std::to_string(port)),
          host_(host),
          lookup_(std::move(host), std::to_string(port)),
          connect_bound_(options.connect_bound),
          call_(options.socket_call ? options.socket_call : plain_ioctl)
    {
    }

    Stream stream() const override { return Stream::goes_on; }

    // Connected, and the socket taking bytes now. A connection the server
    // has closed or reset holds nothing of ours unacknowledged here (a
    // command is confirmed only once all of it is): it is dropped and a
    // new one made, with no word to the user.
    uint8_t readiness() override
    {
        connect_if_closed();
        if (!fd_) {
            return STATUS_ABSENT;
        }
        return ready_if_writable();
    }

    bool reset() override { return true; }

    void command_begins() override { connect_if_closed(); }

    // Unacknowledged bytes are waited for; a connection the server reset
    // ends them. On a connection where nothing was confirmed before this
    // command, a close or reset found within the look means the server
    // dropped the connection without reading: nothing is known to have
    // arrived.
    Arrival arrival(std::size_t written, std::chrono::milliseconds bound) override
    {
        const auto end = SteadyClock::now() + bound;
        for (;;) {
            const bool reset = !fd_ || reset_seen(fd_.get());
            const std::optional<std::size_t> count = unacknowledged();
            if (!count) {
                return {written, reset};
            }
            const std::size_t waiting = std::min(*count, written);
            if (reset) {
                return {confirmed_here_ ? waiting : written, true};
            }
            if (waiting == 0 && confirmed_here_) {
                return {};
            }
            if (waiting == 0 && !awaiting_reset(std::min(end, SteadyClock::now() + FRESH_GRACE))) {
                confirmed_here_ = true;
                return {};
            }
            if (SteadyClock::now() >= end) {
                return {waiting, false};
            }
            std::this_thread::sleep_for(std::min(left(end), std::chrono::milliseconds(ACK_PAUSE)));
        }
    }

    void close() override
    {
        confirmed_here_ = false;
        DescriptorLink::close();
    }

    std::string not_ready_cause() const override { return cause_; }

private:
    static std::chrono::milliseconds left(SteadyClock::time_point end)
    {
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(end - SteadyClock::now()), 0ms);
    }

    // Waits until `until` for a reset; true if one came.
    bool awaiting_reset(SteadyClock::time_point until)
    {
        while (SteadyClock::now() < until) {
            pollfd ask{fd_.get(), 0, 0};
            if (poll_for(&ask, 1, until) > 0 && (ask.revents & (POLLERR | POLLHUP))) {
                return true;
            }
        }
        return reset_seen(fd_.get());
    }

    std::optional<std::size_t> unacknowledged() const
    {
        int count = 0;
        if (!fd_ || call_(fd_.get(), SIOCOUTQ, &count) < 0 || count < 0) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(count);
    }

    void connect_if_closed()
    {
        if (fd_ && far_end_gone(fd_.get(), Channel::socket)) {
            close();
        }
        if (fd_) {
            return;
        }
        const auto deadline = SteadyClock::now() + connect_bound_;
        const AddressList addresses = lookup_.addresses(connect_bound_);
        if (!addresses) {
            cause_ = lookup_failure();
            return;
        }
        Connection connection = connect_first(connection_order(addresses.get(), worked_), deadline);
        if (!connection.fd) {
            cause_ = connect_failure(connection.error);
            return;
        }
        set_up(connection.fd.get());
        fd_ = std::move(connection.fd);
        worked_ = connection.address;
        confirmed_here_ = false;
        cause_.clear();
    }

    std::string lookup_failure() const
    {
        switch (lookup_.failure()) {
        case EAI_INPROGRESS:
            return "the name " + host_ + " is still being looked up (no answer from the name server yet)";
        case EAI_NONAME:
        case EAI_NODATA:
            return "the name " + host_ + " was not found (check the printer's name, or give its address)";
        default:
            return "the name " + host_ + " could not be looked up: " + gai_strerror(lookup_.failure());
        }
    }

    std::string connect_failure(int error) const
    {
        switch (error) {
        case ECONNREFUSED:
            return "the print server " + name_ + " refused the connection (is it on, and is that its port?)";
        case ETIMEDOUT:
            return "the print server " + name_ + " did not answer";
        default:
            return "the print server " + name_ + " cannot be reached: " + std::generic_category().message(error);
        }
    }

    std::string name_;
    std::string host_;
    HostLookup lookup_;
    std::chrono::milliseconds connect_bound_;
    int (*call_)(int fd, unsigned long request, int* argument);
    // The address that connected last, tried first next time.
    std::optional<Address> worked_;
    // Whether a command has been confirmed on this connection: until then
    // the server may yet drop it unread (a new connection, also one that a
    // cut command's rest goes on).
    bool confirmed_here_ = false;
    std::string cause_;
};

}  // namespace

std::unique_ptr<PrinterPort> open_socket_port(const std::string& host, uint16_t port,
                                              const PrinterPortOptions& options)
{
    return make_command_port(std::make_unique<SocketLink>(host, port, options), options);
}

}  // namespace host
