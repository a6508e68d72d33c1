// The printer port's backends. Each factory gives null and a line for
// standard error in error when the port can never be used.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/printer/printer_port.h"
#include "platform/host/printer/printer_setting.h"

namespace host {

// A printer device or FIFO: the first of the candidates that exists, else
// the last, looked for again at each opening. A terminal device is a
// serial line; serial: the settings a serial: setting gave for it.
std::unique_ptr<PrinterPort> open_device_port(std::vector<std::string> candidates,
                                              const PrinterPortOptions& options, std::string& error,
                                              const std::optional<SerialSettings>& serial = std::nullopt);

// Bytes appended to a file.
std::unique_ptr<PrinterPort> open_file_port(const std::string& path, const PrinterPortOptions& options,
                                            std::string& error);

// A raw TCP print server, connected when first needed.
std::unique_ptr<PrinterPort> open_socket_port(const std::string& host, uint16_t port,
                                              const PrinterPortOptions& options);

// A CUPS queue or an IPP printer (a cups, ipp or ipps setting). Refused
// when libcups is not installed; a queue, printer or scheduler that is not
// there only reads not ready.
std::unique_ptr<PrinterPort> open_cups_port(const PrinterSetting& setting, const PrinterPortOptions& options,
                                            std::string& error);

}  // namespace host
