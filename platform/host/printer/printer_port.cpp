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

// Non-blocking, so that a FIFO named as a file cannot hang the start.
constexpr int FILE_FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A file takes a command whenever it can be written to; one whose write
// was refused (a full disk, a FIFO's reader gone) is opened afresh at the
// next look.
class FileLink final : public DescriptorLink {
public:
    FileLink(std::string path, Fd fd) : DescriptorLink(Channel::file), path_(std::move(path)) { fd_ = std::move(fd); }

    uint8_t readiness() override
    {
        if (!still_open()) {
            fd_.reset(::open(path_.c_str(), FILE_FLAGS, 0666));
        }
        return fd_ ? ready_if_writable() : STATUS_ABSENT;
    }

    bool reset() override { return true; }

private:
    std::string path_;
};

}  // namespace

std::unique_ptr<PrinterPort> open_file_port(const std::string& path, const PrinterPortOptions& options,
                                            std::string& error)
{
    Fd fd(::open(path.c_str(), FILE_FLAGS, 0666));
    if (!fd) {
        error = "quorvelle: cannot open the printer file " + escaped_value(path) + ": " +
                std::generic_category().message(errno);
        return nullptr;
    }
    return make_command_port(std::make_unique<FileLink>(path, std::move(fd)), options);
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
    case PrinterSetting::Kind::cups:
        return open_cups_port(*parsed, options, error);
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
