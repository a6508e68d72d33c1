// The first parallel port as QUORVELLE_PRINTER names it: the backend of
// the setting's kind.
#include "platform/host/printer/printer_port.h"

#include <optional>

#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_setting.h"

namespace host {

std::unique_ptr<PrinterPort> open_printer_port(const char* setting, std::string& error,
                                               const PrinterPortOptions& options)
{
    // A refused setting ends here with null; the parser has already written its line to error.
    std::optional<PrinterSetting> parsed = parse_printer_setting(setting, error);
    if (!parsed) {
        return nullptr;
    }
    switch (parsed->kind) {
    case PrinterSetting::Kind::file:
        return open_file_port(parsed->path, options, error);
    case PrinterSetting::Kind::socket:
        // Takes no error, unlike the file, queue and device openers: by now only the address's
        // form has been checked, and nothing here reports whether a server answers.
        return open_socket_port(parsed->host, parsed->port, options);
    case PrinterSetting::Kind::cups:
        return open_cups_port(*parsed, options, error);
    case PrinterSetting::Kind::device:
        break;
    }
    // A null or empty setting parses to an empty path, which brings in the default devices; a
    // named path becomes a list of one, so no default replaces it.
    std::vector<std::string> candidates =
        parsed->path.empty() ? options.default_devices : std::vector<std::string>{parsed->path};
    return open_device_port(std::move(candidates), options, error, parsed->serial);
}

std::unique_ptr<PrinterPort> open_printer_port(const char* setting, std::string& error)
{
    return open_printer_port(setting, error, PrinterPortOptions{});
}

}  // namespace host
