// A serial line to the printer (an RS-232 port, a USB-serial adapter, any
// terminal device): set raw for output so that every byte goes out as it
// is, at the settings' speed, character size, parity and handshake; its
// status read from the modem lines; a command taken once the driver's
// output queue has sent all of it; and at the end what is still queued
// waited for, then discarded, and the line's own settings given back.
#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/host/printer/printer_link.h"
#include "platform/host/printer/serial_settings.h"

namespace host {

class SerialLine {
public:
    // Asks the device as ioctl(2) does (TIOCMGET, TIOCOUTQ).
    using DeviceCall = int (*)(int fd, unsigned long request, int* argument);

    // asked: the settings a serial: setting gave, or nullopt for a device
    // path, which is a serial line only when it is a terminal. deadline:
    // how long the end waits, from a command's start, for its bytes to
    // leave the port.
    SerialLine(std::optional<SerialSettings> asked, DeviceCall call, std::chrono::milliseconds deadline);

    // At each opening of the device: a serial line is set raw and the
    // line's settings from before the first opening are kept. Empty, or
    // the one line that says why the line cannot be used.
    std::string open(int fd, const std::string& path);
    // Whether the device open now is a serial line.
    bool active() const { return active_; }

    // Not ready while the printer's ready line is low: DSR (its DTR), and
    // CTS with the RTS/CTS handshake; STATUS_READY otherwise, and when the
    // modem lines cannot be read.
    uint8_t status(int fd) const;

    void command_begins();
    // How many bytes the driver's output queue still holds (0 when it
    // cannot say), looked at for up to bound until it is empty; bytes
    // wait in it while a printer has sent XOFF or holds CTS low.
    std::size_t still_queued(int fd, std::chrono::milliseconds bound) const;

    // The end: bytes still queued waited for until the deadline or stop(),
    // then discarded so that nothing goes out once the program has ended,
    // and named to say; the line's settings given back.
    void finish(int fd, const std::function<void(const std::string&)>& say, const StopReason& stop);
    // The line's settings from before the first opening, put back at once.
    void give_back(int fd);

private:
    std::optional<int> queued(int fd) const;

    std::optional<SerialSettings> asked_;
    DeviceCall call_;
    std::chrono::milliseconds deadline_;
    std::string path_;
    bool active_ = false;
    bool hard_flow_ = false;
    bool soft_flow_ = false;
    std::optional<termios> kept_;
    std::chrono::steady_clock::time_point command_start_{};
};

}  // namespace host
