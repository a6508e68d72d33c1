// The first parallel port on Linux: a printer device, a file or a raw
// network print server, as QUORVELLE_PRINTER names it, answering with the
// PC BIOS printer status byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class PrinterPort {
public:
    virtual ~PrinterPort() = default;
    // INT 17h functions 00h, 01h and 02h; each returns the status byte.
    virtual uint8_t print(uint8_t byte) = 0;
    virtual uint8_t initialise() = 0;
    virtual uint8_t status() = 0;
};

// The port the setting names (null or empty: the default device). A
// setting that cannot be used gives null and one line for standard error
// in error.
std::unique_ptr<PrinterPort> open_printer_port(const char* setting, std::string& error);

// How long the port waits and how it reaches devices. The program uses
// the defaults; tests shorten the waits and stand in for open(2).
struct PrinterPortOptions {
    // A byte not taken within this is given up.
    std::chrono::milliseconds write_bound{10'000};
    // A print server that does not answer within this is not there.
    std::chrono::milliseconds connect_bound{3'000};
    // Opens a device as open(2) does (null: open(2) itself).
    int (*open_device)(const char* path, int flags) = nullptr;
    // The unset setting's devices: the first that exists, else the last.
    std::vector<std::string> default_devices{"/dev/usb/lp0", "/dev/lp0"};
};

std::unique_ptr<PrinterPort> open_printer_port(const char* setting, std::string& error,
                                               const PrinterPortOptions& options);

}  // namespace host
