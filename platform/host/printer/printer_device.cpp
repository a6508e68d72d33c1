// A printer device: the lp driver's parallel port, the usblp driver's USB
// printer, or any character device or FIFO standing in for one.
#include <fcntl.h>
#include <grp.h>
#include <linux/lp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/host/printer/printer_backends.h"
#include "platform/host/printer/printer_io.h"
#include "platform/host/printer/printer_status.h"
#include "platform/host/printer/serial_line.h"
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

// The group whose members may write to the device: its own (lp for a
// printer, dialout for a serial line), else lp.
std::string writers_group(const std::string& path)
{
    struct stat info;
    const group* owner = ::stat(path.c_str(), &info) == 0 && info.st_gid != 0 ? ::getgrgid(info.st_gid) : nullptr;
    return owner ? owner->gr_name : "lp";
}

// Why open(2) failed: a device that is not there yet, or a path that can
// never be a printer the user may write.
Opening classify_failure(const std::string& path, int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return refused(refusal_line(path, "permission denied; this user must be allowed to write to it "
                                          "(on Debian, add the user to the " +
                                              writers_group(path) + " group)"));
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

// Why a device that may yet come could not be opened, with what the user
// can do about it.
std::string absent_cause(const std::string& path, int error)
{
    const bool device = path.starts_with("/dev/");
    if (error == ENOENT) {
        // USB printers appear under /dev/usb/, parallel ones as /dev/lp*.
        return path + " does not exist" +
               (device ? " (is the printer plugged in and switched on? ls /dev/usb/)" : std::string());
    }
    if (error == ENXIO && !device) {
        return "the FIFO " + path + " has no reader";
    }
    return path + ": " + std::generic_category().message(error);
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

// What the driver of each kind of device answers: the call that resets
// the printer, and the call that reads its status and how that maps to
// the BIOS byte. A request of 0: the driver has no such call.
struct DriverCalls {
    unsigned long reset;
    unsigned long status;
    uint8_t (*bios_status)(uint8_t report);
};

const DriverCalls& calls_of(DeviceKind kind)
{
    static constexpr DriverCalls PARALLEL{LPRESET, LPGETSTATUS, bios_status_from_parallel};
    static constexpr DriverCalls USB{USB_SOFT_RESET, LPGETSTATUS, bios_status_from_usb};
    static constexpr DriverCalls PLAIN{0, 0, nullptr};
    switch (kind) {
    case DeviceKind::parallel:
        return PARALLEL;
    case DeviceKind::usb:
        return USB;
    case DeviceKind::plain:
        break;
    }
    return PLAIN;
}

// A device is a stream that goes on: closing it takes back nothing it
// took, so the rest of a cut command follows on the same opening however
// long the printer takes. An opening after the device was gone (unplugged,
// a FIFO's reader away) is a printer that has started afresh.
class DeviceLink final : public DescriptorLink {
public:
    DeviceLink(std::vector<std::string> candidates, const PrinterPortOptions& options,
               const std::optional<SerialSettings>& serial)
        : DescriptorLink(Channel::file),
          candidates_(std::move(candidates)),
          open_(options.open_device ? options.open_device : open_file),
          call_(options.device_call ? options.device_call : plain_ioctl),
          write_(options.device_write),
          all_parallel_(options.any_device_is_parallel),
          serial_(serial, call_, options.tail_bound)
    {
    }

    // Serial line: its own settings back.
    ~DeviceLink() override
    {
        if (fd_) {
            serial_.give_back(fd_.get());
        }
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

    Stream stream() const override { return Stream::goes_on; }
    unsigned opening() const override { return opening_; }
    bool waits_for_the_rest() const override { return true; }

    // The printer's own status, and on top of it whether the device takes
    // bytes now (the usblp driver says; the lp driver always says yes).
    uint8_t readiness() override
    {
        if (!still_open()) {
            adopt(attempt());
        }
        if (!fd_) {
            return STATUS_ABSENT;
        }
        const uint8_t status = serial_.active() ? serial_.status(fd_.get()) : device_status();
        if (!fd_) {
            return STATUS_ABSENT;
        }
        return status == STATUS_READY ? ready_if_writable() : status;
    }

    // A refusal that ends the stream (the device unplugged, a FIFO's
    // reader gone) closes it; any other (a printer error, a full device)
    // leaves it going, and what it took stays taken.
    ssize_t write(std::span<const uint8_t> bytes) override
    {
        const ssize_t taken = fd_ ? write_some(fd_.get(), bytes, Channel::file, write_) : -1;
        if (taken < 0 && (!fd_ || errno == ENODEV || errno == ENXIO || errno == EPIPE)) {
            fd_.reset();
        }
        return taken;
    }

    void command_begins() override { serial_.command_begins(); }

    // Serial line: what is still queued after the port's own wait at the
    // end is discarded, and the line's settings given back.
    void finish(const std::function<void(const std::string&)>& say, const StopReason& stop) override
    {
        if (serial_.active() && fd_) {
            serial_.finish(fd_.get(), say, stop);
        }
    }

    // What the lp and usblp drivers took, the printer has; what a serial
    // line's output queue still holds has not reached it yet, looked at
    // for up to bound, since the queue drains at the line's speed.
    Arrival arrival(std::size_t written, std::chrono::milliseconds bound) override
    {
        if (!serial_.active() || !fd_) {
            return {};
        }
        return {std::min(written, serial_.still_queued(fd_.get(), bound)), false};
    }

    bool reset() override
    {
        const unsigned long request = calls_of(kind_).reset;
        if (!fd_ || request == 0) {
            return static_cast<bool>(fd_);
        }
        if (answer(device_call(request, nullptr)) == Answer::gone) {
            fd_.reset();
            return false;
        }
        return true;
    }

    std::string not_ready_cause() const override { return cause_; }

private:
    // What an ioctl's result says about the device: ENODEV and ENXIO that
    // it has gone; any other failure only that it gives no answer to that
    // call (a FIFO, a driver without it, a printer that says EINVAL).
    enum class Answer { answered, none, gone };

    static Answer answer(int result)
    {
        if (result == 0) {
            return Answer::answered;
        }
        return errno == ENODEV || errno == ENXIO ? Answer::gone : Answer::none;
    }

    int device_call(unsigned long request, int* argument)
    {
        int result;
        do {
            result = call_(fd_.get(), request, argument);
        } while (result < 0 && errno == EINTR);
        return result;
    }

    Opening attempt()
    {
        std::string path = first_existing(candidates_);
        int fd = open_(path.c_str(), OPEN_FLAGS);
        if (fd < 0) {
            cause_ = absent_cause(path, errno);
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
        // Serial line: raw, at the setting's speed and handshake.
        if (std::string refusal = serial_.open(fd, path); !refusal.empty()) {
            return refused(std::move(refusal));
        }
        opening.outcome = Opening::Outcome::opened;
        opening.kind = all_parallel_ ? DeviceKind::parallel : kind_of(info);
        cause_.clear();
        return opening;
    }

    void adopt(Opening opening)
    {
        if (opening.outcome == Opening::Outcome::opened) {
            fd_ = std::move(opening.fd);
            kind_ = opening.kind;
            ++opening_;
        }
    }

    // The printer status of the open device. A device that has gone is
    // closed, to be opened afresh at the next look; one that gives no
    // status is taken for a FIFO from then on, ready when writable.
    uint8_t device_status()
    {
        const DriverCalls& calls = calls_of(kind_);
        if (calls.status == 0) {
            return STATUS_READY;
        }
        int report = 0;
        switch (answer(device_call(calls.status, &report))) {
        case Answer::answered:
            return calls.bios_status(static_cast<uint8_t>(report));
        case Answer::none:
            kind_ = DeviceKind::plain;
            return STATUS_READY;
        case Answer::gone:
            break;
        }
        fd_.reset();
        return STATUS_ABSENT;
    }

    std::vector<std::string> candidates_;
    int (*open_)(const char* path, int flags);
    int (*call_)(int fd, unsigned long request, int* argument);
    WriteCall write_;
    bool all_parallel_;
    DeviceKind kind_ = DeviceKind::plain;
    // Counts the openings: each is a printer that has started afresh.
    unsigned opening_ = 0;
    // Why the device could not be opened at the last try.
    std::string cause_;
    SerialLine serial_;
};

}  // namespace

std::unique_ptr<PrinterPort> open_device_port(std::vector<std::string> candidates,
                                              const PrinterPortOptions& options, std::string& error,
                                              const std::optional<SerialSettings>& serial)
{
    auto link = std::make_unique<DeviceLink>(std::move(candidates), options, serial);
    error = link->open_at_start();
    if (!error.empty()) {
        return nullptr;
    }
    return make_command_port(std::move(link), options);
}

}  // namespace host
