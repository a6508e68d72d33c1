// The first parallel port on Linux: a printer device, a file or a raw
// network print server, as QUORVELLE_PRINTER names it, answering with the
// PC BIOS printer status byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace host {

class PrinterPort {
public:
    virtual ~PrinterPort() = default;
    // INT 17h functions 00h, 01h and 02h; each returns the status byte.
    virtual uint8_t print(uint8_t byte) = 0;
    virtual uint8_t initialise() = 0;
    virtual uint8_t status() = 0;
};

// The port the setting names (null: the default device). A setting that
// cannot be used gives null and one line for standard error in error.
std::unique_ptr<PrinterPort> open_printer_port(const char* setting, std::string& error);

}  // namespace host
