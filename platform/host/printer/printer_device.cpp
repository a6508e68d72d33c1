// A printer device: the lp driver's parallel port, the usblp driver's USB
// printer, or any character device or FIFO standing in for one.
#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <system_error>

#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_io.h"
#include "platform/host/printer/printer_status.h"
#include "platform/host/process/quoted_value.h"

namespace host {

namespace {

constexpr unsigned PARALLEL_MAJOR = 6;
constexpr unsigned USB_PRINTER_MAJOR = 180;
// The usblp driver's soft reset (IOCNR_SOFT_RESET); the kernel does not
// export it.
constexpr unsigned long USB_SOFT_RESET = _IOC(_IOC_NONE, 'P', 7, 0);

constexpr int OPEN_FLAGS = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

enum class DeviceKind { parallel, usb, plain };

// What one attempt to open the device found.
struct Opening {
    enum class Outcome { opened, absent, refused };
    Outcome outcome = Outcome::absent;
    Fd fd;
    DeviceKind kind = DeviceKind::plain;
    std::string refusal;  // when refused
};

int open_file(const char* path, int flags)
{
    return ::open(path, flags);
}

std::string refusal_line(const std::string& path, const std::string& problem)
{
    return "quorvelle: cannot open the printer " + escaped_value(path) + ": " + problem;
}

Opening refused(std::string line)
{
    Opening opening;
    opening.outcome = Opening::Outcome::refused;
    opening.refusal = std::move(line);
    return opening;
}

// Why open(2) failed: a device that is not there yet, or a path that can
// never be a printer the user may write.
Opening classify_failure(const std::string& path, int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return refused(refusal_line(path,
                                    "permission denied; this user must be allowed to write to it "
                                    "(on Debian, add the user to the lp group)"));
    case EISDIR:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        return refused(refusal_line(path, std::generic_category().message(error)));
    default:
        // ENOENT, ENODEV, ENXIO (a FIFO without a reader), EBUSY, EIO ...:
        // it may be there at the next look.
        return Opening{};
    }
}

DeviceKind kind_of(const struct stat& info)
{
    if (S_ISCHR(info.st_mode) && major(info.st_rdev) == PARALLEL_MAJOR) {
        return DeviceKind::parallel;
    }
    if (S_ISCHR(info.st_mode) && major(info.st_rdev) == USB_PRINTER_MAJOR) {
        return DeviceKind::usb;
    }
    return DeviceKind::plain;
}

std::string first_existing(const std::vector<std::string>& candidates)
{
    for (const std::string& path : candidates) {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0) {
            return path;
        }
    }
    return candidates.empty() ? std::string() : candidates.back();
}

// A call the device may not know (ENOTTY, EINVAL) is no sign that it has
// gone; any other failure is.
bool still_there(int result)
{
    return result == 0 || errno == ENOTTY || errno == EINVAL;
}

int device_call(int fd, unsigned long request, int* argument)
{
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

class DevicePort final : public PrinterPort {
public:
    DevicePort(std::vector<std::string> candidates, const PrinterPortOptions& options)
        : candidates_(std::move(candidates)),
          write_bound_(options.write_bound),
          open_(options.open_device ? options.open_device : open_file)
    {
    }

    // Opens the device if it is there; the refusal line when it is there
    // but can never be used.
    std::string open_at_start()
    {
        Opening opening = attempt();
        if (opening.outcome == Opening::Outcome::refused) {
            return opening.refusal;
        }
        adopt(std::move(opening));
        return {};
    }

    uint8_t print(uint8_t byte) override
    {
        // Once a byte has been given up or lost, the rest of the command is
        // given up at once, and a device that came back in between never
        // gets the tail of a sequence without its start; the next status
        // read begins afresh.
        if (!(stalled_ ? static_cast<bool>(fd_) : ensure_open())) {
            stalled_ = true;
            return STATUS_ABSENT;
        }
        Put put = put_byte(fd_.get(), byte, stalled_ ? std::chrono::milliseconds::zero() : write_bound_,
                           Channel::file);
        stalled_ = put != Put::taken;
        if (put == Put::failed) {
            fd_.reset();
            return STATUS_ABSENT;
        }
        uint8_t status = device_status();
        return stalled_ ? static_cast<uint8_t>(status | STATUS_TIME_OUT) : status;
    }

    uint8_t initialise() override
    {
        if (!ensure_open()) {
            return STATUS_ABSENT;
        }
        if (kind_ != DeviceKind::plain) {
            unsigned long reset = kind_ == DeviceKind::parallel ? LPRESET : USB_SOFT_RESET;
            if (!still_there(device_call(fd_.get(), reset, nullptr))) {
                fd_.reset();
                return STATUS_ABSENT;
            }
        }
        return device_status();
    }

    uint8_t status() override
    {
        stalled_ = false;
        if (fd_ && far_end_gone(fd_.get(), Channel::file)) {
            fd_.reset();
        }
        if (!ensure_open()) {
            return STATUS_ABSENT;
        }
        return device_status();
    }

private:
    Opening attempt() const
    {
        std::string path = first_existing(candidates_);
        int fd = open_(path.c_str(), OPEN_FLAGS);
        if (fd < 0) {
            return classify_failure(path, errno);
        }
        Opening opening;
        opening.fd.reset(fd);
        struct stat info;
        if (::fstat(fd, &info) < 0) {
            return Opening{};
        }
        if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) {
            return refused(refusal_line(path, "it is neither a character device nor a FIFO; "
                                              "to print to a file, set QUORVELLE_PRINTER=file:" + path));
        }
        opening.outcome = Opening::Outcome::opened;
        opening.kind = kind_of(info);
        return opening;
    }

    void adopt(Opening opening)
    {
        if (opening.outcome == Opening::Outcome::opened) {
            fd_ = std::move(opening.fd);
            kind_ = opening.kind;
        }
    }

    bool ensure_open()
    {
        if (!fd_) {
            adopt(attempt());
        }
        return static_cast<bool>(fd_);
    }

    // The status of the open device; a device that no longer answers is
    // closed, to be opened afresh at the next look.
    uint8_t device_status()
    {
        if (kind_ == DeviceKind::plain) {
            return STATUS_READY;
        }
        int report = 0;
        int result = device_call(fd_.get(), LPGETSTATUS, &report);
        if (result == 0) {
            auto byte = static_cast<uint8_t>(report);
            return kind_ == DeviceKind::parallel ? bios_status_from_parallel(byte)
                                                 : bios_status_from_usb(byte);
        }
        if (still_there(result)) {
            return STATUS_READY;  // a device of that kind without a printer status
        }
        fd_.reset();
        return STATUS_ABSENT;
    }

    std::vector<std::string> candidates_;
    std::chrono::milliseconds write_bound_;
    int (*open_)(const char* path, int flags);
    Fd fd_;
    DeviceKind kind_ = DeviceKind::plain;
    bool stalled_ = false;
};

}  // namespace

std::unique_ptr<PrinterPort> open_device_port(std::vector<std::string> candidates,
                                              const PrinterPortOptions& options, std::string& error)
{
    auto port = std::make_unique<DevicePort>(std::move(candidates), options);
    error = port->open_at_start();
    if (!error.empty()) {
        return nullptr;
    }
    return port;
}

}  // namespace host
