#include "platform/host/printer/printer_port.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_io.h"
#include "platform/host/printer/printer_setting.h"
#include "platform/host/printer/printer_status.h"
#include "platform/host/process/quoted_value.h"

namespace host {

namespace {

// A file is always ready; a byte it does not take is reported as timed out.
class FilePort final : public PrinterPort {
public:
    FilePort(Fd fd, std::chrono::milliseconds write_bound) : fd_(std::move(fd)), write_bound_(write_bound) {}

    uint8_t print(uint8_t byte) override
    {
        bool taken = put_byte(fd_.get(), byte, write_bound_, Channel::file) == Put::taken;
        return taken ? STATUS_READY : static_cast<uint8_t>(STATUS_READY | STATUS_TIME_OUT);
    }

    uint8_t initialise() override { return STATUS_READY; }
    uint8_t status() override { return STATUS_READY; }

private:
    Fd fd_;
    std::chrono::milliseconds write_bound_;
};

}  // namespace

std::unique_ptr<PrinterPort> open_file_port(const std::string& path, const PrinterPortOptions& options,
                                            std::string& error)
{
    // Non-blocking, so that a FIFO named as a file cannot hang the start.
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
    if (!fd) {
        error = "quorvelle: cannot open the printer file " + escaped_value(path) + ": " +
                std::generic_category().message(errno);
        return nullptr;
    }
    return std::make_unique<FilePort>(std::move(fd), options.write_bound);
}

std::unique_ptr<PrinterPort> open_printer_port(const char* setting, std::string& error,
                                               const PrinterPortOptions& options)
{
    std::optional<PrinterSetting> parsed = parse_printer_setting(setting, error);
    if (!parsed) {
        return nullptr;
    }
    switch (parsed->kind) {
    case PrinterSetting::Kind::file:
        return open_file_port(parsed->path, options, error);
    case PrinterSetting::Kind::socket:
        return open_socket_port(parsed->host, parsed->port, options);
    case PrinterSetting::Kind::device:
        break;
    }
    std::vector<std::string> candidates =
        parsed->path.empty() ? options.default_devices : std::vector<std::string>{parsed->path};
    return open_device_port(std::move(candidates), options, error);
}

std::unique_ptr<PrinterPort> open_printer_port(const char* setting, std::string& error)
{
    return open_printer_port(setting, error, PrinterPortOptions{});
}

}  // namespace host
