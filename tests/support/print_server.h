// A raw print server on this machine for the end-to-end tests, on a port
// the kernel picks: it accepts when asked, reads only when asked, and can
// close or reset a connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/process/owned_fd.h"
#include "support/loopback_socket.h"

namespace e2e {

class PrintServer {
public:
    // A receive buffer of 1 asks for the smallest the kernel gives.
    explicit PrintServer(int receive_buffer = 0, int port = 0) { listen_on(receive_buffer, port); }

    int port() const { return port_; }
    std::string setting() const { return "socket://127.0.0.1:" + std::to_string(port_); }

    // The connection the program has made, if it has made one since.
    bool accepted()
    {
        if (!peer_) {
            peer_.reset(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        }
        return static_cast<bool>(peer_);
    }

    // Bytes that have arrived and not been read: what the server holds.
    std::size_t waiting()
    {
        int count = 0;
        return accepted() && ioctl(peer_.get(), FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
    }

    // Bytes the program's end of this connection holds, not yet taken by
    // the server: its transmit queue as /proc/net/tcp shows it.
    std::size_t held_by_the_program()
    {
        const std::optional<std::string> queues = program_side();
        return queues ? std::stoul(queues->substr(0, queues->find(':')), nullptr, 16) : 0;
    }

    // The program's end of this connection is gone from the kernel, so
    // nothing it held can go out later.
    bool gone_from_the_program() { return accepted() && !program_side(); }

    // Reads up to most bytes of what has come in on this connection.
    const std::vector<uint8_t>& read(std::size_t most = SIZE_MAX)
    {
        uint8_t bytes[4096];
        for (ssize_t n; most > 0 && accepted() &&
                        (n = ::read(peer_.get(), bytes, std::min(sizeof bytes, most))) > 0;) {
            received_.insert(received_.end(), bytes, bytes + n);
            most -= static_cast<std::size_t>(n);
        }
        return received_;
    }

    // Ends this connection: a close that says so, or a reset.
    void end_connection(bool reset)
    {
        if (reset) {
            const linger now{1, 0};
            setsockopt(peer_.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        } else {
            shutdown(peer_.get(), SHUT_RDWR);
        }
        peer_.reset();
        earlier_.push_back(received_);
        received_.clear();
    }

    // Sends the program a byte on this connection and says whether the
    // program's side answered with a reset: true once the program has
    // let the connection go for good, whatever it held.
    bool answered_with_a_reset()
    {
        const uint8_t byte = 0;
        ::send(peer_.get(), &byte, 1, MSG_NOSIGNAL);
        uint8_t got;
        return ::recv(peer_.get(), &got, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET;
    }

    // What each connection ended so far received.
    const std::vector<std::vector<uint8_t>>& earlier() const { return earlier_; }

    void stop_listening() { listener_.reset(); }
    void listen_again() { listen_on(0, port_); }

    // The program's end of this connection in /proc/net/tcp: its transmit
    // and receive queues ("tx:rx"), while the kernel has it.
    std::optional<std::string> program_side()
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (!accepted() || getpeername(peer_.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            return std::nullopt;
        }
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X", ntohs(peer.sin_port));
        std::ifstream table("/proc/net/tcp");
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string slot, from, to, state, queues;
            fields >> slot >> from >> to >> state >> queues;
            if (from == local) {
                return queues;
            }
        }
        return std::nullopt;
    }

private:
    void listen_on(int receive_buffer, int port)
    {
        listener_ = test_support::loopback_socket(SOCK_STREAM | SOCK_NONBLOCK, static_cast<uint16_t>(port), receive_buffer);
        if (listener_) {
            port_ = test_support::bound_port(listener_.get());
        }
    }

    host::Fd listener_;
    host::Fd peer_;
    int port_ = 0;
    std::vector<uint8_t> received_;
    std::vector<std::vector<uint8_t>> earlier_;
};

// A print server that hangs up in one of the ways print-server boxes do,
// serving in a thread of its own so that it acts while the program waits:
// every connection closed as it is accepted (a box busy with another
// job), only the first one, a connection closed once it has been silent
// for a while, or each one's sending half shut as it is accepted (it
// still reads). It reads whatever comes, and keeps what each connection
// got.
class HangingUpServer {
public:
    enum class Manner { closes_at_accept, closes_the_first_at_accept, closes_when_idle, shuts_its_sending_half };

    explicit HangingUpServer(Manner manner, std::chrono::milliseconds idle = std::chrono::seconds(1))
        : manner_(manner), idle_(idle), listener_(test_support::loopback_socket(SOCK_STREAM | SOCK_NONBLOCK, 0))
    {
        port_ = listener_ ? test_support::bound_port(listener_.get()) : 0;
        thread_ = std::thread([this] { serve(); });
    }

    ~HangingUpServer()
    {
        stop_ = true;
        thread_.join();
    }

    int port() const { return port_; }
    std::string setting() const { return "socket://127.0.0.1:" + std::to_string(port_); }

    // What each connection accepted so far got, in order.
    std::vector<std::vector<uint8_t>> connections() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }

    // Everything that came, over all the connections.
    std::vector<uint8_t> all() const
    {
        std::vector<uint8_t> bytes;
        for (const std::vector<uint8_t>& one : connections()) {
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        return bytes;
    }

    // How many connections it has closed for being idle.
    int idle_closes() const { return idle_closes_; }

private:
    struct Peer {
        host::Fd fd;
        std::size_t index;
        std::chrono::steady_clock::time_point heard;
    };

    void serve()
    {
        std::vector<Peer> peers;
        while (!stop_) {
            std::vector<pollfd> asks{{listener_.get(), POLLIN, 0}};
            for (const Peer& peer : peers) {
                asks.push_back({peer.fd.get(), POLLIN, 0});
            }
            ::poll(asks.data(), asks.size(), 10);
            if (asks[0].revents & POLLIN) {
                accept_one(peers);
            }
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i = peers.size(); i-- > 0;) {
                Peer& peer = peers[i];
                const bool readable = i + 1 < asks.size() && asks[i + 1].revents != 0;
                const bool idle = manner_ == Manner::closes_when_idle && now - peer.heard >= idle_;
                if (idle) {
                    ++idle_closes_;
                }
                if (idle || (readable && !read_from(peer))) {
                    peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    }

    void accept_one(std::vector<Peer>& peers)
    {
        host::Fd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        got_.emplace_back();
        if (manner_ == Manner::closes_at_accept || (manner_ == Manner::closes_the_first_at_accept && got_.size() == 1)) {
            return;  // closed as it goes out of scope
        }
        if (manner_ == Manner::shuts_its_sending_half) {
            shutdown(fd.get(), SHUT_WR);
        }
        peers.push_back({std::move(fd), got_.size() - 1, std::chrono::steady_clock::now()});
    }

    // False once the program's end is closed.
    bool read_from(Peer& peer)
    {
        uint8_t bytes[4096];
        const ssize_t n = ::read(peer.fd.get(), bytes, sizeof bytes);
        if (n <= 0) {
            return n < 0 && errno == EAGAIN;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        got_[peer.index].insert(got_[peer.index].end(), bytes, bytes + n);
        peer.heard = std::chrono::steady_clock::now();
        return true;
    }

    Manner manner_;
    std::chrono::milliseconds idle_;
    host::Fd listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> idle_closes_{0};
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> got_;
    std::thread thread_;
};

}  // namespace e2e
