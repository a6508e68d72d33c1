// Descriptor plumbing shared by the printer port's backends: every wait is
// bounded, and a reader that goes away never raises SIGPIPE.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/host/process/owned_fd.h"

namespace host {

enum class Put { taken, timed_out, failed };

// What the descriptor is: a device, FIFO or file (write(2)), or a
// connected socket (send(2)).
enum class Channel { file, socket };

// Writes one byte to a non-blocking descriptor, waiting at most `bound`
// for it to be taken (zero: one try).
Put put_byte(int fd, uint8_t byte, std::chrono::milliseconds bound, Channel channel);

// The far end has gone: a FIFO's reader closed, a device unplugged, a
// peer's connection closed or reset. Data a peer sends is read and dropped.
bool far_end_gone(int fd, Channel channel);

}  // namespace host
