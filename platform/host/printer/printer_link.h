// A backend's stream to the printer, and the port that holds each command
// and writes it through the stream as one unit. Every backend (device,
// file, socket, print queue) is a link; the command port above it is the
// same for all of them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/host/printer/printer_port.h"

namespace host {

class PrinterLink {
public:
    virtual ~PrinterLink() = default;
    // Whether the stream can take a command now, as the BIOS status byte:
    // STATUS_READY only then. Opens (or connects) the stream when it is
    // closed; never waits longer than a short look.
    virtual uint8_t readiness() = 0;
    // The port's initialisation, just before a command's bytes; false when
    // the printer has gone.
    virtual bool reset() = 0;
    // One write of as many of the bytes as the stream takes now: the count
    // taken (0: none now), or -1 when the stream refuses them (a reader or
    // peer gone, a full disk); after a refusal the stream is of no use.
    virtual ssize_t write(std::span<const uint8_t> bytes) = 0;
    // Waits at most bound for the stream to take more; false if it did not.
    virtual bool wait_writable(std::chrono::milliseconds bound) = 0;
    // Closes the stream; the next readiness opens it afresh (for a print
    // server a new connection, which is a new job).
    virtual void close() = 0;

    // After a write that took the last of a command: whether the far side
    // has taken it (a print job it has made), refused it (as a write that
    // refuses), or not yet said (nullopt: look again, never write it
    // again). Waits at most bound for the word. A stream's own write is
    // its word.
    virtual std::optional<bool> taken(std::chrono::milliseconds /*bound*/) { return true; }
    // The program waits with no command going out: work the stream has
    // of its own (a job past its deadline) is done now.
    virtual void tend() {}
    // How long until tend has work, when it will have some.
    virtual std::optional<std::chrono::milliseconds> due() const { return std::nullopt; }
    // The program ends: what is still on its way is waited for, or given
    // up as stop() says; each line for the user goes to say.
    virtual void finish(const std::function<void(const std::string&)>& /*say*/,
                        const std::function<bool()>& /*stop*/)
    {
    }
};

// The port over a link, with the options' look and tail bounds.
std::unique_ptr<PrinterPort> make_command_port(std::unique_ptr<PrinterLink> link,
                                               const PrinterPortOptions& options);

}  // namespace host
