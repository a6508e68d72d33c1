// The first parallel port on Linux: a printer device, a file or a raw
// network print server, as QUORVELLE_PRINTER names it, answering with the
// PC BIOS printer status byte.
//
// A command (the bytes that one setting sends, with the port's
// initialisation when it asks for one) is the unit of delivery. Printing a
// byte or initialising only holds that part of the command in the port;
// the command goes out as one unit at the next status read, or when the
// program next waits (deliver). The status read after it says how it went
// (see printer_status.h): sent whole; not sent, nothing of it left in the
// port, to be sent again once the port is ready; or part sent and the rest
// still on its way, to be looked at again and never sent again. With
// nothing held, the status says whether the port can take a command now.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

// What has cut the end of a run short, in the user's words ("Ctrl-C", "a
// hang-up", "SIGTERM"), for the lines that name why a setting went; null
// while nothing has.
using StopReason = std::function<const char*()>;

class PrinterPort {
public:
    virtual ~PrinterPort() = default;
    // INT 17h functions 00h, 01h and 02h; each returns the status byte.
    virtual uint8_t print(uint8_t byte) = 0;
    virtual uint8_t initialise() = 0;
    virtual uint8_t status() = 0;
    // The program is about to wait (a tick, a key, the interpreter): a
    // held command goes out now, and the next status read reports how.
    virtual void deliver() = 0;
    // How long a wait for a key may last before the port wants deliver
    // called again (a print job's deadline); nullopt: as long as it takes.
    virtual std::optional<std::chrono::milliseconds> due() const { return std::nullopt; }
    // The program ends, its terminal given back: jobs still on their way
    // are waited for up to their deadlines, or until stop() names a
    // reason (it may name one from the start: an ending signal), and
    // cancelled if they miss; each line for standard error goes to say.
    virtual void finish(const std::function<void(const std::string&)>& /*say*/, const StopReason& /*stop*/)
    {
    }
    // Why the printer last read not ready, in the printer's own terms and
    // with what the user can do about it, for standard error at the end:
    // "the scheduler has no queue \"NOPE\" (lpstat -e lists the queues)".
    // Empty when it has not read not ready since a command last went out,
    // or cannot say why.
    virtual std::string not_ready_cause() const { return {}; }
};

// The port the setting names (null or empty: the default device). A
// setting that cannot be used gives null and one line for standard error
// in error.
std::unique_ptr<PrinterPort> open_printer_port(const char* setting, std::string& error);

// How long the port waits and how it reaches devices. The program uses
// the defaults; tests shorten the waits and stand in for open(2) and
// ioctl(2).
struct PrinterPortOptions {
    // How long the status read after a command waits for it to go out
    // before it reports; short, so that a stalled printer brings the
    // not-ready message at once and the screen keeps answering.
    std::chrono::milliseconds look_bound{1'500};
    // How long a command may take to arrive whole, counted from its first
    // write on a stream; after it the stream is given up (a device never:
    // it waits on), and what is known to have arrived stays: on a print
    // server the rest goes on a new connection, elsewhere the whole
    // command goes again. At the end of a run, the longest it is waited
    // for.
    std::chrono::milliseconds tail_bound{10'000};
    // How long one look waits for a print server's connection to be made,
    // over all of its addresses; a server that has not answered by then
    // reads not there at that look and is tried afresh at the next.
    std::chrono::milliseconds connect_bound{1'000};
    // Opens a device as open(2) does (null: open(2) itself).
    int (*open_device)(const char* path, int flags) = nullptr;
    // Asks a device as ioctl(2) does (null: ioctl(2) itself).
    int (*device_call)(int fd, unsigned long request, int* argument) = nullptr;
    // Writes to a device as write(2) does (null: write(2) itself).
    ssize_t (*device_write)(int fd, const void* bytes, size_t count) = nullptr;
    // Asks a print server's socket as ioctl(2) does (null: ioctl(2) itself).
    int (*socket_call)(int fd, unsigned long request, int* argument) = nullptr;
    // Takes every device for a parallel port, whatever its number says, so
    // that a FIFO can stand in for one with device_call.
    bool any_device_is_parallel = false;
    // The unset setting's devices: the first that exists, else the last.
    std::vector<std::string> default_devices{"/dev/usb/lp0", "/dev/lp0"};
};

std::unique_ptr<PrinterPort> open_printer_port(const char* setting, std::string& error,
                                               const PrinterPortOptions& options);

}  // namespace host
