// A backend's stream to the printer, and the port that holds each command
// and writes it through the stream as one unit. A link is a plain stream
// that reports facts: what kind of stream it is, which opening of it is
// open, and how many of the bytes written on it are not yet known to have
// arrived. The command port alone decides from those facts whether a
// command cut short is finished with its rest or goes again whole.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/host/printer/printer_port.h"

namespace host {

class PrinterLink {
public:
    virtual ~PrinterLink() = default;

    // What the printer's parser holds across the stream's openings.
    enum class Stream {
        // What an opening took stays taken: the rest of a command cut
        // there may follow on the same opening, or on the next one while
        // opening() says it is the same printer (a device, a print
        // server's connections).
        goes_on,
        // Each opening starts the printer afresh (a FIFO's next reader, a
        // file cut back to its length): a command cut short goes again
        // whole.
        new_at_each_opening,
    };
    virtual Stream stream() const { return Stream::new_at_each_opening; }

    // Which opening the printer's parser belongs to: it changes when the
    // printer starts afresh (a device unplugged and plugged in again).
    virtual unsigned opening() const { return 0; }

    // Whether the stream can take a command now, as the BIOS status byte:
    // STATUS_READY only then. Opens (or connects) the stream when it is
    // closed; never waits longer than a short look; never writes.
    virtual uint8_t readiness() = 0;
    // The port's initialisation, just before a command's bytes; false when
    // the printer has gone.
    virtual bool reset() = 0;
    // One write of as many of the bytes as the stream takes now: the count
    // taken (0: none now), or -1 when the stream refuses them (a reader or
    // peer gone, a full disk, a device unplugged).
    virtual ssize_t write(std::span<const uint8_t> bytes) = 0;
    // Waits at most bound for the stream to take more; false if it did not.
    virtual bool wait_writable(std::chrono::milliseconds bound) = 0;

    // Of the bytes written since the command began on this opening, how
    // many are not known to have arrived (a print server has not
    // acknowledged them, a serial line still queues them), waiting at most
    // bound for that to come to none; ended: they never will on this
    // opening (the far end reset).
    struct Arrival {
        std::size_t unconfirmed = 0;
        bool ended = false;
    };
    // By default what the stream took has arrived (a file, a FIFO).
    virtual Arrival arrival(std::size_t /*written*/, std::chrono::milliseconds /*bound*/) { return {}; }

    // Gives the stream up: nothing written on it goes out later (a print
    // server's connection is reset), a file is cut back to its length
    // before the command; the next readiness opens it afresh.
    virtual void close() = 0;

    // A command is about to be written (before its initialisation).
    virtual void command_begins() {}

    // Whether the rest of a cut command may take however long: closing a
    // device takes back nothing it took, so no tail bound gives it up.
    virtual bool waits_for_the_rest() const { return false; }

    // The program ends: what is still on its way is waited for, or given
    // up once stop() names a reason; each line for the user goes to say.
    virtual void finish(const std::function<void(const std::string&)>& /*say*/, const StopReason& /*stop*/)
    {
    }
    // Why the stream last read not ready, in the printer's own terms;
    // empty when it cannot say.
    virtual std::string not_ready_cause() const { return {}; }
};

// The port over a link, with the options' look and tail bounds.
std::unique_ptr<PrinterPort> make_command_port(std::unique_ptr<PrinterLink> link,
                                               const PrinterPortOptions& options);

}  // namespace host
