// QUORVELLE_PRINTER: where the first parallel port goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/printer/serial_settings.h"

namespace host {

// The port of a raw network print server when the setting names none.
inline constexpr uint16_t RAW_PRINT_PORT = 9100;
// The port of an IPP printer or server named by an ipp:// or ipps://
// address without one.
inline constexpr uint16_t IPP_PORT = 631;

// An IPP printer (ipp:// or ipps://) and a queue on the user's own CUPS
// scheduler (cups:QUEUE) are both of kind cups: libcups reaches them.
struct PrinterSetting {
    enum class Kind { device, file, socket, cups };
    Kind kind = Kind::device;
    // device or file, empty for the default device; cups: the printer's
    // path on its server with its %XX escapes undone ("/ipp/print"),
    // empty for a queue on the user's own scheduler
    std::string path;
    std::string host;  // socket; cups: the server, empty for the user's own
    uint16_t port = RAW_PRINT_PORT;
    std::string queue;       // cups:QUEUE, empty for the user's default destination
    bool encrypted = false;  // ipps://: TLS
    // device: serial:PATH[?OPTIONS], a serial line at these settings
    std::optional<SerialSettings> serial{};
};

// What the setting names; null or empty names the default device. A value
// that means nothing gives nullopt and one line for standard error.
std::optional<PrinterSetting> parse_printer_setting(const char* setting, std::string& error);

}  // namespace host
