// Descriptor plumbing shared by the printer port's links: no write waits,
// every wait is bounded, and a reader that goes away never raises SIGPIPE.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>

#include "platform/host/printer/printer_link.h"
#include "platform/host/process/owned_fd.h"

namespace host {

// What the descriptor is: a device, FIFO or file (write(2)), or a
// connected socket (send(2)).
enum class Channel { file, socket };

// Writes as write(2) does.
using WriteCall = ssize_t (*)(int fd, const void* bytes, size_t count);

// One write to a non-blocking descriptor: the count taken, 0 when it takes
// nothing now, -1 (errno set) when it refuses the bytes. A file's bytes go
// through call (null: write(2) itself).
ssize_t write_some(int fd, std::span<const uint8_t> bytes, Channel channel, WriteCall call = nullptr);

// Asks a descriptor as ioctl(2) does: what a link calls when the options
// give no stand-in.
int plain_ioctl(int fd, unsigned long request, int* argument);

// Whether the descriptor can take bytes, waiting at most bound (zero: a
// look without waiting).
bool writable(int fd, std::chrono::milliseconds bound);

// The far end has gone: a FIFO's reader closed, a device unplugged, a
// peer's connection closed or reset. Data a peer sends is read and dropped.
bool far_end_gone(int fd, Channel channel);

// A link over one descriptor, opened by the backend; closed, it is opened
// again at the backend's next readiness.
class DescriptorLink : public PrinterLink {
public:
    explicit DescriptorLink(Channel channel) : channel_(channel) {}

    ssize_t write(std::span<const uint8_t> bytes) override
    {
        if (!fd_) {
            errno = EBADF;
            return -1;
        }
        return write_some(fd_.get(), bytes, channel_);
    }
    bool wait_writable(std::chrono::milliseconds bound) override { return fd_ && writable(fd_.get(), bound); }
    void close() override { fd_.reset(); }

protected:
    // Closes a descriptor whose far end has gone; whether one is open.
    bool still_open()
    {
        if (fd_ && far_end_gone(fd_.get(), channel_)) {
            fd_.reset();
        }
        return static_cast<bool>(fd_);
    }
    // The status of an open descriptor that answers nothing else: ready
    // when it can take bytes now.
    uint8_t ready_if_writable() const;

    Fd fd_;

private:
    Channel channel_;
};

}  // namespace host
