#include "platform/host/printer/printer_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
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

    // A regular file's length before the command, to cut it back to.
    void command_begins() override
    {
        struct stat info;
        length_before_.reset();
        if (fd_ && ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode)) {
            length_before_ = info.st_size;
        }
    }

    // A file refused the rest of a command (the disk full): the part it
    // took is taken back before anything else, so that the file never
    // holds a fragment, and the whole command goes again later. A FIFO
    // takes a command whole or not at all; its next reader is a new stream.
    std::optional<std::size_t> cut(std::size_t /*taken*/) override
    {
        if (fd_ && length_before_) {
            while (::ftruncate(fd_.get(), *length_before_) < 0 && errno == EINTR) {
            }
        }
        close();
        return std::nullopt;
    }

private:
    std::string path_;
    std::optional<off_t> length_before_;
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
    return open_device_port(std::move(candidates), options, error, parsed->serial);
}

std::unique_ptr<PrinterPort> open_printer_port(const char* setting, std::string& error)
{
    return open_printer_port(setting, error, PrinterPortOptions{});
}

}  // namespace host
