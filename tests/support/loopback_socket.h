// A socket bound on 127.0.0.1 for the tests' own servers: a TCP listener
// (a print server) or a UDP socket (a name server that never answers).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/host/process/owned_fd.h"

namespace test_support {

// Bound on port (0: one the kernel picks), listening when it is a stream
// (SOCK_NONBLOCK may be added to type);
// receive_buffer, when above 0, is the buffer that accepted connections
// inherit (1 asks for the smallest the kernel gives). Closed on failure.
inline host::Fd loopback_socket(int type, uint16_t port, int receive_buffer = 0)
{
    host::Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const int yes = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (receive_buffer > 0) {
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ((type & ~SOCK_NONBLOCK) == SOCK_STREAM && ::listen(fd.get(), 4) != 0)) {
        fd.reset();
    }
    return fd;
}

// The port a bound socket has; 0 when it has none.
inline uint16_t bound_port(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
}

}  // namespace test_support
