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

    // A command is about to be written (before its initialisation).
    virtual void command_begins() {}

    // Where a command whose bytes the stream has all taken stands, found
    // within bound: arrived at the far end; still on its way (look again,
    // never send again); or stopped short of it, when the port asks cut.
    enum class Progress { arrived, on_its_way, stopped };
    virtual Progress progress(std::chrono::milliseconds /*bound*/) { return Progress::arrived; }

    // The stream stopped a command part-way after taking `taken` of its
    // bytes (a refused write, a stop found by progress, or the rest not
    // taken within the tail bound). Says how many of those the port need
    // not write again (the printer has them, or the link sends them again
    // itself), so that the rest follows on this stream, or on the next one
    // that readiness opens; nullopt when the printer must get the whole
    // command again (a new stream, a printer reset, a file cut back to its
    // length before the command). By default the stream is closed and the
    // command goes again whole.
    virtual std::optional<std::size_t> cut(std::size_t /*taken*/)
    {
        close();
        return std::nullopt;
    }

    // Whether the rest of a cut command may take however long: a device's
    // printer waits for it, so no tail bound closes the stream.
    virtual bool waits_for_the_rest() const { return false; }

    // The program waits with no command going out: work the stream has
    // of its own (a print job past its deadline) is done now.
    virtual void tend() {}
    // How long until tend has work, when it will have some.
    virtual std::optional<std::chrono::milliseconds> due() const { return std::nullopt; }
    // The program ends: what is still on its way is waited for, or given
    // up once stop() names a reason; each line for the user goes to say.
    virtual void finish(const std::function<void(const std::string&)>& /*say*/, const StopReason& /*stop*/)
    {
    }
};

// The port over a link, with the options' look and tail bounds.
std::unique_ptr<PrinterPort> make_command_port(std::unique_ptr<PrinterLink> link,
                                               const PrinterPortOptions& options);

}  // namespace host
