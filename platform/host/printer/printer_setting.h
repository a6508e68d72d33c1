// QUORVELLE_PRINTER: where the first parallel port goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

// The port of a raw network print server when the setting names none.
inline constexpr uint16_t RAW_PRINT_PORT = 9100;
// The port of a CUPS server named by an ipp:// address without one.
inline constexpr uint16_t IPP_PORT = 631;

struct PrinterSetting {
    enum class Kind { device, file, socket, cups };
    Kind kind = Kind::device;
    std::string path;  // device or file; empty for the default device
    std::string host;  // socket; cups: the server, empty for the user's own
    uint16_t port = RAW_PRINT_PORT;
    std::string queue;  // cups: empty for the user's default destination
};

// What the setting names; null or empty names the default device. A value
// that means nothing gives nullopt and one line for standard error.
std::optional<PrinterSetting> parse_printer_setting(const char* setting, std::string& error);

}  // namespace host
