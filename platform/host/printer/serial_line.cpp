#include "platform/host/printer/serial_line.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/host/printer/printer_status.h"
#include "platform/host/process/quoted_value.h"

namespace host {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a wait looks at the output queue: a few bytes' time at 9600
// baud, and a command is a handful of bytes.
constexpr std::chrono::milliseconds QUEUE_PAUSE{10};

// A printer whose DTR (our DSR) is low is off line or switched off, as a
// BIOS reads a deselected printer; one that holds CTS low is busy.
constexpr uint8_t STATUS_OFF_LINE = STATUS_IO_ERROR;

struct Speed {
    unsigned baud;
    speed_t code;
};

constexpr Speed SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> speed_code(unsigned baud)
{
    const auto* found =
        std::find_if(std::begin(SPEEDS), std::end(SPEEDS), [baud](const Speed& speed) { return speed.baud == baud; });
    return found == std::end(SPEEDS) ? std::nullopt : std::optional<speed_t>(found->code);
}

tcflag_t character_size(unsigned bits) { return bits == 7 ? CS7 : CS8; }

tcflag_t parity_flags(SerialSettings::Parity parity)
{
    switch (parity) {
    case SerialSettings::Parity::even:
        return PARENB;
    case SerialSettings::Parity::odd:
        return PARENB | PARODD;
    case SerialSettings::Parity::none:
        break;
    }
    return 0;
}

// Raw for output: every byte as it is (no output processing, no line feed
// turned into carriage return and line feed), 8 data bits and no parity
// unless asked; CLOCAL, so that neither opening nor writing waits for a
// carrier a printer never raises; no hang-up on close, which would drop
// DTR under the printer; nothing the printer sends echoed back to it.
// XON/XOFF and RTS/CTS as asked, else as the line has them.
termios raw_line(termios line, const SerialSettings& settings, speed_t speed)
{
    line.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IXOFF | IMAXBEL | INPCK);
    line.c_oflag &= ~OPOST;
    line.c_lflag &= ~(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | HUPCL);
    line.c_cflag |= character_size(settings.bits) | parity_flags(settings.parity) | CLOCAL | CREAD;
    if (settings.flow) {
        line.c_iflag &= ~IXON;
        line.c_cflag &= ~CRTSCTS;
        if (*settings.flow == SerialSettings::Flow::soft) {
            line.c_iflag |= IXON;
        } else if (*settings.flow == SerialSettings::Flow::hard) {
            line.c_cflag |= CRTSCTS;
        }
    }
    line.c_cc[VSTART] = 0x11;
    line.c_cc[VSTOP] = 0x13;
    cfsetospeed(&line, speed);
    cfsetispeed(&line, speed);
    return line;
}

std::string line_refusal(const std::string& path, const std::string& problem)
{
    return "quorvelle: the serial line " + escaped_value(path) + " " + problem;
}

// What of the settings the driver did not take, as the setting names it;
// empty when it took them all.
std::string not_taken(const termios& wanted, const termios& got)
{
    if (cfgetospeed(&got) != cfgetospeed(&wanted)) {
        const speed_t code = cfgetospeed(&wanted);
        const auto* speed =
            std::find_if(std::begin(SPEEDS), std::end(SPEEDS), [code](const Speed& s) { return s.code == code; });
        return speed == std::end(SPEEDS) ? "its speed" : "baud=" + std::to_string(speed->baud);
    }
    if ((got.c_cflag & CSIZE) != (wanted.c_cflag & CSIZE)) {
        return (wanted.c_cflag & CSIZE) == CS7 ? "bits=7" : "bits=8";
    }
    if ((got.c_cflag & (PARENB | PARODD)) != (wanted.c_cflag & (PARENB | PARODD))) {
        return (wanted.c_cflag & PARODD) ? "parity=odd" : (wanted.c_cflag & PARENB) ? "parity=even" : "parity=none";
    }
    if ((got.c_cflag & CRTSCTS) != (wanted.c_cflag & CRTSCTS)) {
        return (wanted.c_cflag & CRTSCTS) ? "flow=hard" : "flow without RTS/CTS";
    }
    return {};
}

}  // namespace

SerialLine::SerialLine(std::optional<SerialSettings> asked, DeviceCall call, std::chrono::milliseconds deadline)
    : asked_(std::move(asked)), call_(call), deadline_(deadline)
{
}

std::string SerialLine::open(int fd, const std::string& path)
{
    active_ = false;
    termios line{};
    if (tcgetattr(fd, &line) < 0) {
        return asked_ ? line_refusal(path, "is no serial line (" + std::generic_category().message(errno) +
                                               "); dmesg names the lines it finds, such as /dev/ttyS0 "
                                               "or /dev/ttyUSB0")
                      : std::string();
    }
    const SerialSettings settings = asked_.value_or(SerialSettings{});
    speed_t speed = cfgetospeed(&line);
    if (settings.baud) {
        const std::optional<speed_t> code = speed_code(*settings.baud);
        if (!code) {
            return line_refusal(path, "cannot run at " + std::to_string(*settings.baud) +
                                          " baud; give a speed it has and the printer's switches are set to, "
                                          "such as baud=9600");
        }
        speed = *code;
    }
    const termios wanted = raw_line(line, settings, speed);
    termios got{};
    if (tcsetattr(fd, TCSANOW, &wanted) < 0 || tcgetattr(fd, &got) < 0) {
        return line_refusal(path, "cannot be set up: " + std::generic_category().message(errno));
    }
    if (const std::string refused = not_taken(wanted, got); !refused.empty()) {
        tcsetattr(fd, TCSANOW, &line);
        return line_refusal(path, "does not take " + refused + " (its driver refused it); give settings that "
                                                              "both the line and the printer's switches have");
    }
    if (!kept_) {
        kept_ = line;
    }
    path_ = path;
    active_ = true;
    hard_flow_ = (got.c_cflag & CRTSCTS) != 0;
    soft_flow_ = (got.c_iflag & IXON) != 0;
    return {};
}

uint8_t SerialLine::status(int fd) const
{
    int lines = 0;
    if (call_(fd, TIOCMGET, &lines) < 0) {
        return STATUS_READY;
    }
    // With XON/XOFF the printer says so in the data; a three-wire cable
    // leaves DSR low.
    if (!soft_flow_ && !(lines & TIOCM_DSR)) {
        return STATUS_OFF_LINE;
    }
    if (hard_flow_ && !(lines & TIOCM_CTS)) {
        return STATUS_BUSY;
    }
    return STATUS_READY;
}

void SerialLine::command_begins() { command_start_ = SteadyClock::now(); }

std::optional<int> SerialLine::queued(int fd) const
{
    int count = 0;
    if (call_(fd, TIOCOUTQ, &count) < 0 || count < 0) {
        return std::nullopt;
    }
    return count;
}

std::size_t SerialLine::still_queued(int fd, std::chrono::milliseconds bound) const
{
    const auto end = SteadyClock::now() + bound;
    for (;;) {
        const std::optional<int> count = queued(fd);
        if (!count || *count == 0) {
            return 0;
        }
        const auto now = SteadyClock::now();
        if (now >= end) {
            return static_cast<std::size_t>(*count);
        }
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(end - now, QUEUE_PAUSE));
    }
}

void SerialLine::finish(int fd, const std::function<void(const std::string&)>& say,
                        const StopReason& stop)
{
    const auto end = command_start_ + deadline_;
    std::optional<int> count = queued(fd);
    if (count > 0 && SteadyClock::now() < end && !stop()) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(end - SteadyClock::now()).count();
        say("quorvelle: waiting up to " + std::to_string(seconds) + " s for " + std::to_string(*count) +
            " bytes still queued on the serial line " + escaped_value(path_) + " (Ctrl-C discards them)");
    }
    while (count > 0 && SteadyClock::now() < end && !stop()) {
        std::this_thread::sleep_for(QUEUE_PAUSE);
        count = queued(fd);
    }
    if (count > 0) {
        while (tcflush(fd, TCOFLUSH) < 0 && errno == EINTR) {
        }
        say("quorvelle: discarded " + std::to_string(*count) + " bytes still queued on the serial line " +
            escaped_value(path_) + ": the printer did not take them (is it on line, and do its switches "
                                   "match the line's speed, bits, parity and handshake?)");
    }
    give_back(fd);
}

void SerialLine::give_back(int fd)
{
    if (active_ && kept_) {
        tcsetattr(fd, TCSANOW, &*kept_);
    }
    active_ = false;
}

}  // namespace host
