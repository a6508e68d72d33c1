// A raw print server on this machine for the end-to-end tests, on a port
// the kernel picks: it accepts when asked, reads only when asked, and can
// close or reset a connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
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
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (!accepted() || getpeername(peer_.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            return 0;
        }
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X", ntohs(peer.sin_port));
        std::ifstream table("/proc/net/tcp");
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string slot, from, to, state, queues;
            fields >> slot >> from >> to >> state >> queues;
            if (from == local) {
                return std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
            }
        }
        return 0;
    }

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

    // What each connection ended so far received.
    const std::vector<std::vector<uint8_t>>& earlier() const { return earlier_; }

    void stop_listening() { listener_.reset(); }
    void listen_again() { listen_on(0, port_); }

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
}  // namespace e2e
