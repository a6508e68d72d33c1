// The first parallel port on Linux: the status mappings, the setting, and
// the device, file and socket backends against FIFOs, files, /dev/full, a
// file size limit and loopback print servers that stall, refuse, close and
// reset; the device's ioctl answers and writes, and a socket's count of
// unacknowledged bytes, through stand-ins.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/lp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/host/printer/printer_port.h"
#include "platform/host/printer/printer_setting.h"
#include "platform/host/printer/printer_status.h"
#include "platform/host/process/owned_fd.h"
#include "support/hex_text.h"
#include "support/loopback_socket.h"
#include "support/print_server.h"
#include "support/private_network.h"

namespace {

using namespace std::chrono_literals;
using host::Fd;
using host::PrinterPort;
using host::PrinterPortOptions;

using test_support::hex;

// ---- Status mappings

struct StatusCase {
    const char* name;
    uint8_t report;
    uint8_t bios;
};

TEST(ParallelStatus, MapsTheStatusRegisterToTheBiosByte)
{
    const StatusCase cases[] = {
        {"idle, on line", 0xD8, 0x90},
        {"idle, unused low bits set", 0xDF, 0x90},
        {"busy", 0x58, 0x10},
        {"acknowledging", 0x98, 0xD0},
        {"paper out", 0xF8, 0xB0},
        {"off line", 0xC8, 0x80},
        {"error", 0xD0, 0x98},
        {"off line, paper out, error", 0xE0, 0xA8},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(hex(host::bios_status_from_parallel(c.report)), hex(c.bios)) << c.name;
    }
}

TEST(ParallelStatus, InvertsAcknowledgeAndErrorAndDropsTheUnusedBits)
{
    for (unsigned raw = 0; raw < 256; ++raw) {
        EXPECT_EQ(hex(host::bios_status_from_parallel(static_cast<uint8_t>(raw))), hex((raw & 0xF8) ^ 0x48))
            << "raw " << hex(raw);
    }
}

TEST(UsbStatus, MapsThePortStatusToTheBiosByte)
{
    const StatusCase cases[] = {
        {"idle", 0x18, 0x90},
        // USB printers have no busy or acknowledge line: those bits and
        // the unused ones never show.
        {"busy and acknowledge bits are not there", 0xDF, 0x90},
        {"paper out", 0x38, 0xB0},
        {"paper out, error", 0x30, 0xB8},
        {"off line", 0x08, 0x80},
        {"error", 0x10, 0x98},
        {"nothing reported", 0x00, 0x88},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(hex(host::bios_status_from_usb(c.report)), hex(c.bios)) << c.name;
    }
}

TEST(UsbStatus, KeepsPaperAndSelectAndInvertsNotError)
{
    for (unsigned s = 0; s < 256; ++s) {
        unsigned expected = 0x80 | (s & 0x30) | ((s & 0x08) ? 0 : 0x08);
        EXPECT_EQ(hex(host::bios_status_from_usb(static_cast<uint8_t>(s))), hex(expected))
            << "status " << hex(s);
    }
}

// ---- The setting

TEST(PrinterSetting, ReadsDevicesFilesAndSockets)
{
    using Kind = host::PrinterSetting::Kind;
    struct Case {
        const char* setting;
        Kind kind;
        const char* path;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {nullptr, Kind::device, "", "", 9100},
        {"", Kind::device, "", "", 9100},
        {"/dev/usb/lp0", Kind::device, "/dev/usb/lp0", "", 9100},
        {"./printer.fifo", Kind::device, "./printer.fifo", "", 9100},
        {"file:/tmp/lpt1.prn", Kind::file, "/tmp/lpt1.prn", "", 9100},
        {"file:out.prn", Kind::file, "out.prn", "", 9100},
        {"FILE:/tmp/x", Kind::file, "/tmp/x", "", 9100},
        {"socket://192.168.1.20", Kind::socket, "", "192.168.1.20", 9100},
        {"socket://printer.local:9101", Kind::socket, "", "printer.local", 9101},
        {"socket://[::1]", Kind::socket, "", "::1", 9100},
        {"socket://[fe80::1%eth0]:515", Kind::socket, "", "fe80::1%eth0", 515},
        // Names as office networks and /etc/hosts have them.
        {"socket://print_srv", Kind::socket, "", "print_srv", 9100},
        {"socket://print_srv:9100", Kind::socket, "", "print_srv", 9100},
        {"socket://3com-lp.office", Kind::socket, "", "3com-lp.office", 9100},
        {"socket://10.0.0.7:9101", Kind::socket, "", "10.0.0.7", 9101},
        {"socket://printer.example.com.", Kind::socket, "", "printer.example.com.", 9100},
        {"socket://printer.example.com.:631", Kind::socket, "", "printer.example.com.", 631},
        {"socket://[fe80::a00:27ff:fe4e:66a1%2]", Kind::socket, "", "fe80::a00:27ff:fe4e:66a1%2", 9100},
        {"socket://[fe80::1%br-lan]:9100", Kind::socket, "", "fe80::1%br-lan", 9100},
        {"socket://[fe80::1%enp0s31f6.100]", Kind::socket, "", "fe80::1%enp0s31f6.100", 9100},
        // A slash after the address, as URIs are often written.
        {"socket://127.0.0.1:9101/", Kind::socket, "", "127.0.0.1", 9101},
        {"socket://[::1]:9100/", Kind::socket, "", "::1", 9100},
        {"socket://printer/", Kind::socket, "", "printer", 9100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        std::string error;
        std::optional<host::PrinterSetting> parsed = host::parse_printer_setting(c.setting, error);
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->kind, c.kind);
        EXPECT_EQ(parsed->path, c.path);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->port, c.port);
    }
}

TEST(PrinterSetting, RefusesValuesThatMeanNothingWithOneLine)
{
    struct Case {
        const char* setting;
        const char* line;
    };
    const Case cases[] = {
        {"ftp://printer", "quorvelle: QUORVELLE_PRINTER=\"ftp://printer\": unknown scheme \"ftp:\"; "
                          "give a device path, serial:PATH[?OPTIONS], file:PATH, socket://HOST[:PORT], "
                          "cups:QUEUE or ipp[s]://HOST[:PORT]/PATH"},
        {"file:", "quorvelle: QUORVELLE_PRINTER=\"file:\": no file after \"file:\"; give file:PATH"},
        {"lp0", "quorvelle: QUORVELLE_PRINTER=\"lp0\": not a device path; give a device path, "
                "serial:PATH[?OPTIONS], file:PATH, socket://HOST[:PORT], cups:QUEUE or "
                "ipp[s]://HOST[:PORT]/PATH, for example /dev/usb/lp0 or ./printer.fifo"},
        {" /dev/lp0", "quorvelle: QUORVELLE_PRINTER=\" /dev/lp0\": not a device path; give a device path, "
                      "serial:PATH[?OPTIONS], file:PATH, socket://HOST[:PORT], cups:QUEUE or "
                      "ipp[s]://HOST[:PORT]/PATH, for example /dev/usb/lp0 or ./printer.fifo"},
        {"socket:printer", "quorvelle: QUORVELLE_PRINTER=\"socket:printer\": no \"//\" after \"socket:\"; "
                           "give socket://HOST[:PORT]"},
        {"socket://", "quorvelle: QUORVELLE_PRINTER=\"socket://\": no host; give socket://HOST[:PORT]"},
        {"socket://:9100",
         "quorvelle: QUORVELLE_PRINTER=\"socket://:9100\": no host; give socket://HOST[:PORT]"},
        {"socket://printer/queue", "quorvelle: QUORVELLE_PRINTER=\"socket://printer/queue\": bad host "
                                   "\"printer/queue\"; give socket://HOST[:PORT]"},
        {"socket://[::1", "quorvelle: QUORVELLE_PRINTER=\"socket://[::1\": the host's \"[\" has no \"]\"; "
                          "give socket://HOST[:PORT]"},
        // One slash may end the address; more are not a port.
        {"socket://printer:9100//", "quorvelle: QUORVELLE_PRINTER=\"socket://printer:9100//\": bad port "
                                    "\"9100/\"; give a number from 1 to 65535"},
        {"socket://[::1]9100", "quorvelle: QUORVELLE_PRINTER=\"socket://[::1]9100\": unexpected \"9100\" "
                               "after the host; give socket://HOST[:PORT]"},
        // Control bytes are shown escaped: quoting the setting must not
        // send the terminal a sequence (here, one that sets its title).
        {"socket://\x1b]0;x\a", "quorvelle: QUORVELLE_PRINTER=\"socket://\\x1b]0;x\\x07\": bad host "
                                "\"\\x1b]0;x\\x07\"; give socket://HOST[:PORT]"},
        {"ftp://\xc2\x9b" "2J", "quorvelle: QUORVELLE_PRINTER=\"ftp://\\xc2\\x9b2J\": unknown scheme \"ftp:\"; "
                              "give a device path, serial:PATH[?OPTIONS], file:PATH, "
                              "socket://HOST[:PORT], cups:QUEUE or ipp[s]://HOST[:PORT]/PATH"},
    };
    const char* bad_ports[] = {"", "0", "65536", "91x", "-1"};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(host::open_printer_port(c.setting, error)) << c.setting;
        EXPECT_EQ(error, c.line);
    }
    for (const char* port : bad_ports) {
        std::string setting = std::string("socket://printer:") + port;
        std::string error;
        EXPECT_FALSE(host::open_printer_port(setting.c_str(), error)) << setting;
        EXPECT_EQ(error, "quorvelle: QUORVELLE_PRINTER=\"" + setting + "\": bad port \"" + port +
                             "\"; give a number from 1 to 65535");
    }
}

// ---- A scratch directory for FIFOs and files

class PrinterFiles : public ::testing::Test {
protected:
    PrinterFiles()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvelle-printer-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("no scratch directory");
        }
        dir_ = pattern;
    }

    ~PrinterFiles() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::unique_ptr<PrinterPort> open_port(const std::string& setting)
    {
        std::string error;
        std::unique_ptr<PrinterPort> port = host::open_printer_port(setting.c_str(), error, options_);
        EXPECT_TRUE(port) << error;
        EXPECT_EQ(error, "");
        return port;
    }

    PrinterPortOptions options_;

private:
    std::filesystem::path dir_;
};

void make_fifo(const std::string& path)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

Fd open_reader(const std::string& path)
{
    return Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

// What is waiting to be read, without waiting for more.
std::string drain(int fd)
{
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// ESC C NUL 5: a page length of 5 inches, a command with a NUL in it.
const std::string PAGE_OF_5_INCHES("\x1B" "C\x00\x05", 4);

// Prints a command's bytes, then reads the status that says how it went.
std::string send(PrinterPort& port, const std::string& bytes, bool initialise = false)
{
    if (initialise) {
        port.initialise();
    }
    for (char c : bytes) {
        port.print(static_cast<uint8_t>(c));
    }
    return hex(port.status());
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A writer of the test's own that leaves the pipe room for `room` bytes;
// the port's writes then land behind its filler.
Fd fill_fifo(const std::string& path, std::size_t room)
{
    Fd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    const int size = fcntl(writer.get(), F_GETPIPE_SZ);
    const std::string filler(static_cast<std::size_t>(size) - room, '.');
    EXPECT_EQ(::write(writer.get(), filler.data(), filler.size()), ssize_t(filler.size()));
    return writer;
}

// ---- Devices, with FIFOs standing in for them

TEST_F(PrinterFiles, DeviceIsNotReadyUntilItIsThereWithAReader)
{
    const std::string lp = path("lp0");
    auto port = open_port(lp);
    ASSERT_TRUE(port);
    EXPECT_EQ(hex(port->status()), "09h");
    EXPECT_EQ(port->not_ready_cause(), lp + " does not exist");
    EXPECT_EQ(send(*port, "x"), "99h") << "a command for a device that is not there goes nowhere";

    make_fifo(lp);
    EXPECT_EQ(hex(port->status()), "99h") << "the failure, once more";
    EXPECT_EQ(hex(port->status()), "09h") << "a FIFO without a reader";
    EXPECT_EQ(port->not_ready_cause(), "the FIFO " + lp + " has no reader");

    Fd reader = open_reader(lp);
    ASSERT_TRUE(reader);
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(port->not_ready_cause(), "the FIFO " + lp + " has no reader") << "until a command goes out";
    EXPECT_EQ(send(*port, "ABC"), "90h");
    EXPECT_EQ(port->not_ready_cause(), "");
    EXPECT_EQ(send(*port, "\x1B@", true), "90h");
    EXPECT_EQ(drain(reader.get()), "ABC\x1B@");
}

// A missing device is named with what the user can do about it.
TEST(PrinterDevice, AMissingDeviceSaysWhereToLook)
{
    std::string error;
    auto port = host::open_printer_port("/dev/quorvelle-no-such-lp", error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(hex(port->status()), "09h");
    EXPECT_EQ(port->not_ready_cause(),
              "/dev/quorvelle-no-such-lp does not exist (is the printer plugged in and switched on? ls /dev/usb/)");
}

TEST_F(PrinterFiles, StatusNoticesAReaderThatHasGone)
{
    const std::string lp = path("lp0");
    make_fifo(lp);
    Fd reader = open_reader(lp);
    auto port = open_port(lp);
    ASSERT_TRUE(port);
    EXPECT_EQ(hex(port->status()), "90h");
    reader.reset();
    EXPECT_EQ(hex(port->status()), "09h");
}

// The same FIFO faults reached as a device and as file:, the two ways a
// FIFO can stand for the printer.
class FifoPrinter : public PrinterFiles, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        options_.look_bound = 50ms;
        make_fifo(fifo);
        reader = open_reader(fifo);
        ASSERT_TRUE(reader);
        port = open_port(GetParam() + fifo);
        ASSERT_TRUE(port);
    }

    const std::string fifo = path("printer.fifo");
    Fd reader;
    std::unique_ptr<PrinterPort> port;
};

// A pipe that cannot take the command whole takes none of it: a full FIFO
// reads busy, a command sent all the same is reported not taken within the
// look, and nothing of it arrives until it is sent again.
TEST_P(FifoPrinter, AFullFifoIsBusyAndTakesNoPartOfACommand)
{
    Fd writer = fill_fifo(fifo, 2);
    const std::string filler = std::string(static_cast<std::size_t>(fcntl(writer.get(), F_GETPIPE_SZ)) - 2, '.');
    EXPECT_EQ(hex(port->status()), "10h");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(*port, "\x1Br\x01"), "91h");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the look, not the ten seconds of a tail";
    EXPECT_EQ(hex(port->status()), "91h") << "not ready once more after the failure";
    EXPECT_EQ(hex(port->status()), "10h");

    EXPECT_EQ(drain(reader.get()), filler) << "no fragment behind the filler";
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(send(*port, "\x1Br\x01"), "90h");
    EXPECT_EQ(send(*port, "\x1B" "0"), "90h");
    EXPECT_EQ(drain(reader.get()), "\x1Br\x01\x1B" "0");
}

// The reader goes away mid-run: the write is refused without SIGPIPE, the
// port reads not there until a reader comes back, and the refused command
// never turns up later.
TEST_P(FifoPrinter, AReaderThatGoesAwayRefusesTheCommandWithoutSigpipe)
{
    EXPECT_EQ(send(*port, "A"), "90h");
    EXPECT_EQ(drain(reader.get()), "A");

    reader.reset();
    EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), "99h") << "SIGPIPE would have ended the test";
    EXPECT_EQ(hex(port->status()), "99h");
    EXPECT_EQ(hex(port->status()), "09h");

    reader = open_reader(fifo);
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(send(*port, "\x1B@"), "90h");
    EXPECT_EQ(drain(reader.get()), "\x1B@");
}

INSTANTIATE_TEST_SUITE_P(Settings, FifoPrinter, ::testing::Values("", "file:"),
                         [](const auto& info) { return std::string(*info.param ? "AsFile" : "AsDevice"); });

// ---- How the device's answers to ioctl(2) read, a FIFO standing in for a
// parallel port

struct DeviceAnswers {
    int status_error = 0;  // 0: LPGETSTATUS answers report
    int report = 0xD8;
    int reset_error = 0;   // 0: LPRESET works
    int status_calls = 0;
};
DeviceAnswers answers;

int answer_device_call(int, unsigned long request, int* argument)
{
    const int error = request == LPGETSTATUS ? answers.status_error : answers.reset_error;
    if (request == LPGETSTATUS) {
        ++answers.status_calls;
        *argument = answers.report;
    }
    errno = error;
    return error == 0 ? 0 : -1;
}

class IoctlAnswers : public PrinterFiles {
protected:
    void SetUp() override
    {
        answers = DeviceAnswers{};
        options_.device_call = answer_device_call;
        options_.any_device_is_parallel = true;
        make_fifo(lp);
        reader = open_reader(lp);
        ASSERT_TRUE(reader);
    }

    const std::string lp = path("lp0");
    Fd reader;
};

// ENODEV and ENXIO say the device has gone; any other failure only that it
// gives no status, and it is then taken for a FIFO: ready while writable.
TEST_F(IoctlAnswers, StatusCallResultsTable)
{
    struct Case {
        const char* name;
        int error;
        int report;
        const char* status;
        const char* when_full;  // the same device when it takes no bytes
    };
    const Case cases[] = {
        {"idle, on line", 0, 0xD8, "90h", "10h"},
        {"busy", 0, 0x58, "10h", "10h"},
        {"paper out", 0, 0xF8, "B0h", "B0h"},
        {"gone (ENODEV)", ENODEV, 0, "09h", "09h"},
        {"gone (ENXIO)", ENXIO, 0, "09h", "09h"},
        {"no status (EINVAL)", EINVAL, 0, "90h", "10h"},
        {"no status (ENOTTY)", ENOTTY, 0, "90h", "10h"},
        {"no status (EIO)", EIO, 0, "90h", "10h"},
        {"no status (EPERM)", EPERM, 0, "90h", "10h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers.status_error = c.error;
        answers.report = c.report;
        auto port = open_port(lp);
        ASSERT_TRUE(port);
        EXPECT_EQ(hex(port->status()), c.status);
        {
            Fd writer = fill_fifo(lp, 0);
            EXPECT_EQ(hex(port->status()), c.when_full);
        }
        drain(reader.get());
    }
}

TEST_F(IoctlAnswers, ADeviceWithoutStatusIsNotAskedAgainWhileOpen)
{
    answers.status_error = EINVAL;
    auto port = open_port(lp);
    ASSERT_TRUE(port);
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(answers.status_calls, 1);
}

// The port's initialisation is part of the command: a device gone at the
// reset gets none of the bytes; one that does not know the call gets them.
TEST_F(IoctlAnswers, ResetResultsTable)
{
    struct Case {
        int error;
        const char* status;
        const char* arrived;
    };
    const Case cases[] = {{0, "90h", "\x1B@"}, {EINVAL, "90h", "\x1B@"}, {ENOTTY, "90h", "\x1B@"},
                          {ENODEV, "09h", ""}, {ENXIO, "09h", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        answers.reset_error = c.error;
        auto port = open_port(lp);
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(port->status()), "90h");
        EXPECT_EQ(send(*port, "\x1B@", true), c.status);
        EXPECT_EQ(drain(reader.get()), c.arrived);
    }
}

// A device unplugged is closed at the look that finds it gone, so that the
// next look opens the one plugged in again: the FIFO put in its place gets
// the next command, the old one nothing more.
TEST_F(IoctlAnswers, AGoneDeviceIsOpenedAfreshAtTheNextLook)
{
    for (const int gone : {ENODEV, ENXIO}) {
        SCOPED_TRACE(gone);
        answers = DeviceAnswers{};
        auto port = open_port(lp);
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(port->status()), "90h");
        answers.status_error = gone;
        EXPECT_EQ(hex(port->status()), "09h");

        Fd old_reader = std::move(reader);
        ASSERT_EQ(::unlink(lp.c_str()), 0);
        make_fifo(lp);
        reader = open_reader(lp);
        answers.status_error = 0;
        EXPECT_EQ(hex(port->status()), "90h");
        EXPECT_EQ(send(*port, "\x0C"), "90h");
        EXPECT_EQ(drain(reader.get()), "\x0C");
        EXPECT_EQ(drain(old_reader.get()), "");
    }
}

// ---- Commands cut on a device

// The device's writes, each answer in turn: a count it takes at most, or
// an errno it fails with; then `then` for every write after.
struct DeviceWrites {
    std::deque<int> answers;
    int then = 1 << 16;
};
DeviceWrites device_writes;

ssize_t scripted_device_write(int fd, const void* bytes, size_t count)
{
    int answer = device_writes.then;
    if (!device_writes.answers.empty()) {
        answer = device_writes.answers.front();
        device_writes.answers.pop_front();
    }
    if (answer < 0) {
        errno = -answer;
        return -1;
    }
    return ::write(fd, bytes, std::min(count, static_cast<size_t>(answer)));
}

class DeviceFragments : public IoctlAnswers {
protected:
    void SetUp() override
    {
        IoctlAnswers::SetUp();
        device_writes = DeviceWrites{};
        options_.device_write = scripted_device_write;
        options_.look_bound = 100ms;
        options_.tail_bound = 300ms;
    }

    // The printer unplugged and plugged in again: a new FIFO in its place,
    // with its own reader; the old reader is kept, to see what it got.
    Fd replug()
    {
        Fd old_reader = std::move(reader);
        EXPECT_EQ(::unlink(lp.c_str()), 0);
        make_fifo(lp);
        reader = open_reader(lp);
        return old_reader;
    }
};

// A device that takes the start of a command and then nothing, longer than
// the tail bound, or refuses with a printer error: the port says "still
// going" at every look meanwhile, and when the device takes data again it
// gets the rest, and only the rest.
TEST_F(DeviceFragments, OnlyTheRestFollowsACut)
{
    for (const int stop : {EAGAIN, EIO}) {
        SCOPED_TRACE(stop);
        device_writes = DeviceWrites{{2, -stop}, -EAGAIN};
        auto port = open_port(lp);
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(port->status()), "90h");
        EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), "11h");
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(hex(port->status()), "11h");
        EXPECT_EQ(drain(reader.get()), "\x1B" "C");

        device_writes.then = 1 << 16;
        EXPECT_EQ(hex(port->status()), "90h");
        EXPECT_EQ(send(*port, "\x0C"), "90h");
        EXPECT_EQ(drain(reader.get()), std::string("\x00\x05\x0C", 3));
    }
}

// Once a cut command's rest has gone, the device owes nothing: unplugged
// and plugged in again, it takes the next command at once, with no
// not-ready in between.
TEST_F(DeviceFragments, AfterTheRestHasGoneAReplugTakesTheNextCommandAtOnce)
{
    device_writes = DeviceWrites{{2, -EAGAIN}, -EAGAIN};
    auto port = open_port(lp);
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), "11h");
    device_writes.then = 1 << 16;
    EXPECT_EQ(hex(port->status()), "90h");
    answers.status_error = ENODEV;
    EXPECT_EQ(hex(port->status()), "09h") << "unplugged";
    answers.status_error = 0;
    Fd old_reader = replug();
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(send(*port, "\x0C"), "90h");
    EXPECT_EQ(drain(old_reader.get()), PAGE_OF_5_INCHES);
    EXPECT_EQ(drain(reader.get()), "\x0C");
}

// Unplugged part-way, whether the device says so at the write or at a look
// while the rest waits: the message shows until a device is back; the
// printer has started afresh, so the one plugged in again gets the whole
// command, once.
TEST_F(DeviceFragments, AnUnpluggedDeviceGetsTheWholeCommandOnceItIsBack)
{
    struct Case {
        const char* name;
        DeviceWrites writes;
        bool gone_at_a_look;
        std::vector<const char*> looks;
    };
    const Case cases[] = {
        {"gone at the write", {{2, -ENODEV}, 1 << 16}, false, {"11h", "99h"}},
        {"gone while the rest waits", {{2, -EIO}, 1 << 16}, true, {"11h", "11h", "99h"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers = DeviceAnswers{};
        device_writes = c.writes;
        auto port = open_port(lp);
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(port->status()), "90h");
        const std::size_t last = c.looks.size() - 1;
        EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), c.looks[0]);
        if (c.gone_at_a_look) {
            answers.status_error = ENODEV;
            EXPECT_EQ(hex(port->status()), c.looks[1]);
            answers.status_error = 0;
        }
        Fd old_reader = replug();
        if (last > 0) {
            EXPECT_EQ(hex(port->status()), c.looks[last]);
        }
        EXPECT_EQ(hex(port->status()), "99h") << "not ready once more";
        EXPECT_EQ(hex(port->status()), "90h");
        EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), "90h");
        EXPECT_EQ(drain(old_reader.get()), "\x1B" "C");
        EXPECT_EQ(drain(reader.get()), PAGE_OF_5_INCHES);
    }
}

TEST_F(PrinterFiles, UnsetSettingTakesTheFirstDefaultDeviceThatExistsElseTheLast)
{
    const std::string usb = path("usb-lp0");
    const std::string parallel = path("lp0");
    options_.default_devices = {usb, parallel};
    std::string error;
    auto port = host::open_printer_port(nullptr, error, options_);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(hex(port->status()), "09h");

    make_fifo(parallel);
    Fd parallel_reader = open_reader(parallel);
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(send(*port, "P"), "90h");
    EXPECT_EQ(drain(parallel_reader.get()), "P");

    make_fifo(usb);
    Fd usb_reader = open_reader(usb);
    auto second = host::open_printer_port(nullptr, error, options_);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(send(*second, "U"), "90h");
    EXPECT_EQ(drain(usb_reader.get()), "U");
    EXPECT_EQ(drain(parallel_reader.get()), "");
}

// The open(2) failures a device can give at start, simulated.
int fail_open_with(int error)
{
    errno = error;
    return -1;
}

TEST(PrinterDevice, RefusesAtStartADeviceTheUserMayNotOpen)
{
    const std::string permission = ": permission denied; this user must be allowed to write to it "
                                   "(on Debian, add the user to the lp group)";
    struct Case {
        const char* setting;
        int (*open)(const char*, int);
        const char* refusal;  // null: not refused, not ready
    };
    const std::string usb_denied = "quorvelle: cannot open the printer /dev/usb/lp0" + permission;
    const std::string default_denied = "quorvelle: cannot open the printer /no/such/lp0" + permission;
    const Case cases[] = {
        {"/dev/usb/lp0", [](const char*, int) { return fail_open_with(EACCES); }, usb_denied.c_str()},
        {"/dev/usb/lp0", [](const char*, int) { return fail_open_with(EPERM); }, usb_denied.c_str()},
        {nullptr, [](const char*, int) { return fail_open_with(EACCES); }, default_denied.c_str()},
        {"/dev/usb/lp0", [](const char*, int) { return fail_open_with(ENOTDIR); },
         "quorvelle: cannot open the printer /dev/usb/lp0: Not a directory"},
        {"/dev/usb/lp0", [](const char*, int) { return fail_open_with(ENOENT); }, nullptr},
        {"/dev/usb/lp0", [](const char*, int) { return fail_open_with(ENODEV); }, nullptr},
        {"/dev/usb/lp0", [](const char*, int) { return fail_open_with(ENXIO); }, nullptr},
        {"/dev/usb/lp0", [](const char*, int) { return fail_open_with(EBUSY); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal ? c.refusal : "not refused");
        PrinterPortOptions options;
        options.open_device = c.open;
        options.default_devices = {"/no/such/usb/lp0", "/no/such/lp0"};
        std::string error;
        auto port = host::open_printer_port(c.setting, error, options);
        if (c.refusal) {
            EXPECT_FALSE(port);
            EXPECT_EQ(error, c.refusal);
        } else {
            ASSERT_TRUE(port);
            EXPECT_EQ(error, "");
            EXPECT_EQ(hex(port->status()), "09h");
        }
    }
}

TEST_F(PrinterFiles, RefusesAPathThatIsNoDevice)
{
    const std::string plain = path("lpt1.prn");
    std::ofstream(plain) << "x";
    std::string error;
    EXPECT_FALSE(host::open_printer_port(plain.c_str(), error, options_));
    EXPECT_EQ(error, "quorvelle: cannot open the printer " + plain +
                         ": it is neither a character device nor a FIFO; "
                         "to print to a file, set QUORVELLE_PRINTER=file:" + plain);

    const std::string directory = path("");
    EXPECT_FALSE(host::open_printer_port(directory.c_str(), error, options_));
    EXPECT_EQ(error, "quorvelle: cannot open the printer " + directory + ": Is a directory");
}

// ---- Files

TEST_F(PrinterFiles, FileIsCreatedAndAppendedToAcrossCommandsAndRuns)
{
    const std::string capture = path("capture.prn");
    {
        auto port = open_port("file:" + capture);
        ASSERT_TRUE(port);
        EXPECT_EQ(hex(port->status()), "90h");
        EXPECT_EQ(send(*port, "\x1B" "E"), "90h");
        EXPECT_EQ(send(*port, "\x1B" "F", true), "90h");
    }
    {
        auto port = open_port("file:" + capture);
        ASSERT_TRUE(port);
        EXPECT_EQ(send(*port, "\x07"), "90h");
    }
    EXPECT_EQ(file_text(capture), "\x1B" "E" "\x1B" "F" "\x07");
}

// The file follows its path, as log writers do: renamed away (a log
// rotation) or deleted between two settings, the next setting goes to a
// new file at the path, and the old one gets nothing more; a hard link
// made to it is the same file, and it is kept.
TEST_F(PrinterFiles, AFileMovedOrDeletedBetweenSettingsIsMadeAgainAtItsPath)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& capture, const std::string& aside)> between;
        std::string aside;  // what the file moved aside holds at the end
        std::string at_the_path;
    };
    const Case cases[] = {
        {"renamed", [](const std::string& capture, const std::string& aside) { std::filesystem::rename(capture, aside); },
         "\x1B" "E", "\x1B" "F"},
        {"deleted", [](const std::string& capture, const std::string&) { std::filesystem::remove(capture); }, "",
         "\x1B" "F"},
        {"linked", [](const std::string& capture, const std::string& aside) {
             std::filesystem::create_hard_link(capture, aside);
         },
         "\x1B" "E" "\x1B" "F", "\x1B" "E" "\x1B" "F"},
        {"replaced", [](const std::string& capture, const std::string& aside) {
             std::filesystem::rename(capture, aside);
             std::ofstream(capture) << "new:";
         },
         "\x1B" "E", "new:\x1B" "F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string capture = path("capture.prn");
        const std::string aside = path("capture.prn.1");
        std::filesystem::remove(capture);
        std::filesystem::remove(aside);
        auto port = open_port("file:" + capture);
        ASSERT_TRUE(port);
        EXPECT_EQ(send(*port, "\x1B" "E"), "90h");
        c.between(capture, aside);
        EXPECT_EQ(send(*port, "\x1B" "F"), "90h");
        EXPECT_EQ(std::filesystem::exists(aside) ? file_text(aside) : "", c.aside);
        EXPECT_EQ(file_text(capture), c.at_the_path);
    }
}

// A file that refuses every write: each command is reported refused, the
// next look reads not ready, and the one after it tries the file afresh.
TEST_F(PrinterFiles, AFullDeviceRefusesEachCommandAndIsNotReadyAfterIt)
{
    auto port = open_port("file:/dev/full");
    ASSERT_TRUE(port);
    EXPECT_EQ(hex(port->status()), "90h");
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(send(*port, "\x1Br\x01"), "99h");
        EXPECT_EQ(hex(port->status()), "99h");
        EXPECT_EQ(hex(port->status()), "90h");
    }
}

// Holds the size of the files this process writes at a limit, as a full
// disk would: a write across it takes what fits, the next is refused
// (EFBIG, with SIGXFSZ ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, previous_);
    }
    bool set() const { return set_; }

private:
    rlimit before_{};
    sighandler_t previous_ = SIG_DFL;
    bool set_ = false;
};

// The disk fills part-way through a command: the file is cut back to its
// length before it, so it never holds a fragment; the message follows, and
// once there is room the command goes whole, once.
TEST_F(PrinterFiles, AFileThatFillsMidCommandHoldsEveryWholeCommandOnce)
{
    const std::string capture = path("capture.prn");
    auto port = open_port("file:" + capture);
    ASSERT_TRUE(port);
    EXPECT_EQ(send(*port, "\x1B" "E"), "90h");
    {
        FileSizeLimit full(4);
        ASSERT_TRUE(full.set());
        EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), "99h");
        EXPECT_EQ(file_text(capture), "\x1B" "E") << "the fragment was taken back";
        EXPECT_EQ(hex(port->status()), "99h");
        EXPECT_EQ(hex(port->status()), "90h");
        EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), "99h") << "still full";
        EXPECT_EQ(file_text(capture), "\x1B" "E");
        EXPECT_EQ(hex(port->status()), "99h");
    }
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), "90h");
    EXPECT_EQ(send(*port, "\x1B" "@", true), "90h");
    EXPECT_EQ(file_text(capture), "\x1B" "E" + PAGE_OF_5_INCHES + "\x1B" "@");
}

TEST_F(PrinterFiles, RefusesAFileThatCannotBeOpened)
{
    const std::string missing = path("no-such-directory/capture.prn");
    std::string error;
    EXPECT_FALSE(host::open_printer_port(("file:" + missing).c_str(), error, options_));
    EXPECT_EQ(error, "quorvelle: cannot open the printer file " + missing + ": No such file or directory");
}

// ---- A raw print server on loopback

// Retries a check for a short while: loopback delivers a close at once,
// but not necessarily before the next system call.
bool eventually(const std::function<bool()>& check)
{
    for (int tries = 0; tries < 200; ++tries) {
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class Listener {
public:
    // A receive buffer (the smallest the kernel gives for 1) that the
    // connections it accepts inherit; 0 keeps the kernel's.
    explicit Listener(uint16_t port = 0, int receive_buffer = 0)
        : fd_(test_support::loopback_socket(SOCK_STREAM, port, receive_buffer)), port_(test_support::bound_port(fd_.get()))
    {
        if (!fd_) {
            throw std::runtime_error("no loopback listener");
        }
    }

    uint16_t port() const { return port_; }

    // A connection is waiting to be accepted.
    bool pending() const
    {
        pollfd ask{fd_.get(), POLLIN, 0};
        return ::poll(&ask, 1, 0) == 1;
    }

    // The next connection, waited for a few seconds at most.
    Fd accept()
    {
        pollfd ask{fd_.get(), POLLIN, 0};
        if (::poll(&ask, 1, 5000) != 1) {
            return Fd{};
        }
        return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    Fd fd_;
    uint16_t port_ = 0;
};

// Reads up to count bytes, waiting a few seconds at most.
std::string receive(int fd, size_t count)
{
    std::string got;
    while (got.size() < count) {
        pollfd ask{fd, POLLIN, 0};
        if (::poll(&ask, 1, 5000) != 1) {
            break;
        }
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST_F(PrinterFiles, SocketIsReadyWhileConnectedAndConnectsAgainAfterADrop)
{
    auto listener = std::make_unique<Listener>();
    const uint16_t number = listener->port();
    auto port = open_port("socket://127.0.0.1:" + std::to_string(number));
    ASSERT_TRUE(port);
    EXPECT_EQ(hex(port->status()), "90h");
    Fd connection = listener->accept();
    ASSERT_TRUE(connection);
    EXPECT_EQ(send(*port, "ABC"), "90h");
    EXPECT_EQ(send(*port, "\x1B@", true), "90h");
    EXPECT_EQ(receive(connection.get(), 5), "ABC\x1B@");

    // The print server goes away.
    connection.reset();
    listener.reset();
    EXPECT_TRUE(eventually([&] { return port->status() == 0x09; }));

    // And comes back on the same port.
    listener = std::make_unique<Listener>(number);
    EXPECT_EQ(hex(port->status()), "90h");
    connection = listener->accept();
    ASSERT_TRUE(connection);
    EXPECT_EQ(send(*port, "D"), "90h");
    EXPECT_EQ(receive(connection.get(), 1), "D");
}

// The port connected to a print server, its first connection accepted.
class PrintServer : public PrinterFiles {
protected:
    explicit PrintServer(int receive_buffer = 0) : listener(0, receive_buffer) {}

    void SetUp() override
    {
        port = open_port("socket://127.0.0.1:" + std::to_string(listener.port()));
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(port->status()), "90h");
        connection = listener.accept();
        ASSERT_TRUE(connection);
    }

    Listener listener;
    std::unique_ptr<PrinterPort> port;
    Fd connection;
};

// A loopback of the test's own that acknowledges at once, made before the
// print server listens on it, where one can be made: each of many small
// commands is then confirmed without waiting out a delayed acknowledgement.
struct QuickLoopback {
    test_support::PrivateNetwork network;
};

// With the smallest receive buffer the kernel gives.
class SmallPrintServer : private QuickLoopback, public PrintServer {
protected:
    SmallPrintServer() : PrintServer(1) {}
};

TEST_F(PrintServer, SocketDropsDataThePrintServerSendsBack)
{
    const char reply[] = "@PJL INFO STATUS\r\n";
    ASSERT_EQ(::send(connection.get(), reply, sizeof reply - 1, MSG_NOSIGNAL), ssize_t(sizeof reply - 1));
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(send(*port, "Z"), "90h");
    EXPECT_EQ(receive(connection.get(), 1), "Z") << "the same connection is kept";
}

// A print server that reads: each command is confirmed as soon as it
// acknowledges it, the first on a connection after a short wait for a
// reset (a server that drops new connections), none waiting out the look.
TEST_F(PrintServer, EachCommandIsConfirmedOnceAcknowledged)
{
    options_.look_bound = 1500ms;
    std::vector<std::chrono::milliseconds> took;
    for (int n = 0; n < 20; ++n) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(send(*port, "\x1B" "r\x01"), "90h");
        took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
        EXPECT_EQ(receive(connection.get(), 3), "\x1B" "r\x01");
    }
    EXPECT_LT(took.front(), 700ms);
    EXPECT_LT(*std::max_element(took.begin() + 1, took.end()), 300ms);
}

// A print server that stops reading: once the little it has room for is
// taken, a command is "still going" (the server has not acknowledged it)
// and the port reads busy, before any command piles up; when it reads
// again, the command completes where it is, and every command has arrived
// whole, once and in order.
TEST_F(SmallPrintServer, PrintServerThatStopsReadingIsBusyAndLosesNothing)
{
    options_.look_bound = 200ms;
    const std::string command = "\x1Br\x01";
    int sent = 0;
    std::string status = "90h";
    while (sent < 1000 && status == "90h" && port->status() == 0x90) {
        status = send(*port, command);
        ++sent;
    }
    EXPECT_EQ(status, "11h") << "after " << sent << " commands";
    int received = 0;
    ASSERT_EQ(ioctl(connection.get(), FIONREAD, &received), 0);
    EXPECT_GE(received, (sent - 1) * 3) << "all but the last are with the server, not piled up in the program";

    std::string expected;
    for (int i = 0; i < sent; ++i) {
        expected += command;
    }
    EXPECT_EQ(receive(connection.get(), expected.size()), expected);
    EXPECT_TRUE(eventually([&] { return port->status() == 0x90; }));
    EXPECT_EQ(send(*port, command), "90h");
    EXPECT_EQ(receive(connection.get(), 3), command);
}

// A server that resets its connection between commands, with nothing of
// ours unacknowledged (an idle print server tidying up): the next command
// goes at once, whole, on a new connection, with no message; nothing
// follows on the old one.
TEST_F(PrintServer, AfterAResetBetweenCommandsTheNextGoesAtOnceOnANewConnection)
{
    EXPECT_EQ(send(*port, "\x1B" "4"), "90h");
    EXPECT_EQ(receive(connection.get(), 2), "\x1B" "4");

    const linger reset_on_close{1, 0};
    setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof reset_on_close);
    connection.reset();
    EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), "90h");
    EXPECT_EQ(hex(port->status()), "90h");
    Fd second = listener.accept();
    ASSERT_TRUE(second);
    EXPECT_EQ(receive(second.get(), 4), PAGE_OF_5_INCHES);
}

// What one connection's socket says is still unacknowledged: a count, or
// an errno when it cannot say. The answers are for the first connection
// asked about once they are set (known by its local port, as a new socket
// may take the number of one closed); any other gets the kernel's count.
struct SocketAnswers {
    int unacknowledged = 0;
    int error = 0;
    uint16_t local_port = 0;
};
SocketAnswers socket_answers;

uint16_t local_port(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
}

int answer_socket_call(int fd, unsigned long request, int* argument)
{
    if (socket_answers.local_port == 0) {
        socket_answers.local_port = local_port(fd);
    }
    if (local_port(fd) != socket_answers.local_port) {
        return ::ioctl(fd, request, argument);
    }
    if (request != SIOCOUTQ || socket_answers.error != 0) {
        errno = socket_answers.error != 0 ? socket_answers.error : EINVAL;
        return -1;
    }
    *argument = socket_answers.unacknowledged;
    return 0;
}

class CutPrintServer : public PrintServer {
protected:
    void SetUp() override
    {
        socket_answers = SocketAnswers{};
        options_.socket_call = answer_socket_call;
        PrintServer::SetUp();
    }
};

// A print server that resets with part of a command unacknowledged, on a
// connection that has already carried a command: the command is "still
// going" until then (no chime for bytes the server has not acknowledged),
// and the new connection gets what the server did not acknowledge, never
// the whole command; where the count cannot be read, the whole command
// goes again.
TEST_F(CutPrintServer, TheNewConnectionGetsWhatTheServerDidNotAcknowledge)
{
    struct Case {
        const char* name;
        SocketAnswers answers;
        std::vector<const char*> looks;  // the send, then each look after the reset
        std::string second;
    };
    const Case cases[] = {
        {"three of four unacknowledged", {3, 0}, {"11h", "11h", "90h"}, std::string("C\x00\x05", 3)},
        {"no count", {0, ENOTTY}, {"11h", "99h", "99h", "90h"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        socket_answers = SocketAnswers{};
        EXPECT_EQ(send(*port, "\x1B" "@"), "90h");
        EXPECT_EQ(receive(connection.get(), 2), "\x1B" "@");
        socket_answers = c.answers;
        EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), c.looks[0]);
        EXPECT_EQ(hex(port->status()), "11h") << "still going, never sent again";
        EXPECT_EQ(receive(connection.get(), 1), "\x1B");
        const linger reset_on_close{1, 0};
        setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof reset_on_close);
        connection.reset();
        for (std::size_t look = 1; look < c.looks.size(); ++look) {
            EXPECT_EQ(hex(port->status()), c.looks[look]) << look;
        }
        socket_answers = SocketAnswers{};
        connection = listener.accept();
        ASSERT_TRUE(connection);
        EXPECT_EQ(send(*port, "\x0C"), "90h");
        EXPECT_EQ(receive(connection.get(), c.second.size() + 1), c.second + "\x0C");
    }
}

// What the server's next read on a connection finds once the program has
// let it go: ECONNRESET for a reset, 0 for an orderly close.
int read_after_the_end(int fd)
{
    char byte;
    pollfd ask{fd, POLLIN, 0};
    if (::poll(&ask, 1, 5000) != 1) {
        return ETIMEDOUT;
    }
    return ::recv(fd, &byte, 1, 0) < 0 ? errno : 0;
}

// A connection the program lets go is reset, never closed in order, so
// that nothing left in it goes out later: one given up past the tail
// bound (its unacknowledged rest goes on the next connection), and every
// one at the end of the program.
TEST_F(CutPrintServer, AConnectionLetGoIsReset)
{
    options_.look_bound = 100ms;
    options_.tail_bound = 300ms;
    for (const bool at_the_end : {false, true}) {
        SCOPED_TRACE(at_the_end ? "at the end" : "given up");
        port = open_port("socket://127.0.0.1:" + std::to_string(listener.port()));
        ASSERT_EQ(hex(port->status()), "90h");
        connection = listener.accept();
        ASSERT_TRUE(connection);
        EXPECT_EQ(send(*port, "\x1B" "@"), "90h");
        socket_answers = SocketAnswers{1, 0};
        EXPECT_EQ(send(*port, PAGE_OF_5_INCHES), "11h");
        EXPECT_EQ(receive(connection.get(), 6), "\x1B" "@" + PAGE_OF_5_INCHES);
        if (at_the_end) {
            port.reset();
        } else {
            std::this_thread::sleep_for(400ms);
            EXPECT_EQ(hex(port->status()), "11h") << "given up; the rest waits for the next connection";
            EXPECT_EQ(hex(port->status()), "90h") << "the unacknowledged rest on the next connection";
            Fd next = listener.accept();
            ASSERT_TRUE(next);
            EXPECT_EQ(receive(next.get(), 1), "\x05");
        }
        EXPECT_EQ(read_after_the_end(connection.get()), ECONNRESET);
        socket_answers = SocketAnswers{};
    }
}

// The print server's side of a connection has had its close taken in by
// the program's side.
bool close_arrived(int server_side)
{
    return eventually([&] {
        tcp_info info{};
        socklen_t size = sizeof info;
        return getsockopt(server_side, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_state == TCP_FIN_WAIT2;
    });
}

// A server that closes its connection between commands, with nothing of
// ours unacknowledged (an idle close, a half close after saying something
// or nothing): no false alarm. The next look reads ready on a new
// connection, the next command goes there, and nothing more goes on the
// old one, which the program resets.
TEST_F(PrintServer, AServerThatClosesBetweenCommandsGivesNoFalseAlarm)
{
    struct Case {
        const char* name;
        std::size_t said;
        int how;
    };
    const Case cases[] = {
        {"half close", 0, SHUT_WR},
        {"half close after talking", 20000, SHUT_WR},
        {"close", 0, SHUT_RDWR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string talk(c.said, '!');
        ASSERT_EQ(::send(connection.get(), talk.data(), talk.size(), MSG_NOSIGNAL), ssize_t(talk.size()));
        ::shutdown(connection.get(), c.how);
        ASSERT_TRUE(close_arrived(connection.get()));
        EXPECT_EQ(hex(port->status()), "90h");
        Fd second = listener.accept();
        ASSERT_TRUE(second);
        EXPECT_EQ(send(*port, "\x0C"), "90h");
        EXPECT_EQ(receive(second.get(), 1), "\x0C");
        EXPECT_EQ(receive(connection.get(), 1), "") << "nothing more on the closed connection";
        connection = std::move(second);
    }
}

// The same with the kernel's own count: a print server that stops
// reading, with the smallest receive buffer, until a command is "still
// going" (the server has not acknowledged all of it); then it resets.
// Of that command, what the server had not acknowledged goes on the new
// connection: its rest, or, when none of it was acknowledged, the whole
// command once the printer layer sends it again; never a byte twice.
TEST_F(PrinterFiles, AfterAResetTheNewConnectionGetsWhatTheServerHadNotAcknowledged)
{
    const QuickLoopback loopback;
    options_.look_bound = 200ms;
    e2e::PrintServer server(1);
    ASSERT_NE(server.port(), 0);
    auto port = open_port(server.setting());
    ASSERT_TRUE(port);
    ASSERT_EQ(hex(port->status()), "90h");
    ASSERT_TRUE(eventually([&] { return server.accepted(); }));

    std::string last;
    std::string status = "90h";
    for (int n = 0; n < 1000 && status == "90h" && port->status() == 0x90; ++n) {
        last = {'\x1B', 'J', static_cast<char>(n)};
        status = send(*port, last);
    }
    ASSERT_EQ(status, "11h");
    const std::size_t held = server.held_by_the_program();
    ASSERT_GT(held, 0u);
    ASSERT_LE(held, last.size()) << "only the command still going is unacknowledged";
    server.end_connection(true);

    uint8_t after = 0x11;
    ASSERT_TRUE(eventually([&] { return (after = port->status()) != 0x11; }));
    if (after != 0x90) {
        EXPECT_EQ(held, last.size()) << hex(after) << ": sent again whole only when none of it arrived";
        ASSERT_TRUE(eventually([&] { return port->status() == 0x90; }));
        EXPECT_EQ(send(*port, last), "90h");
    }
    EXPECT_EQ(send(*port, "\x0C"), "90h");
    EXPECT_TRUE(eventually([&] { return !server.read().empty() && server.read().back() == 0x0C; }));
    const std::string got(server.read().begin(), server.read().end() - 1);
    EXPECT_EQ(got, last.substr(last.size() - held));
}

// ---- Reaching a print server: several addresses, and why it is not there

// A network of the test's own, with addresses that never answer.
class PrivateServerNetwork : public PrinterFiles {
protected:
    void SetUp() override
    {
        if (!network.usable() || !network.add_dead_addresses()) {
            GTEST_SKIP() << network.why();
        }
    }

    test_support::PrivateNetwork network;
};

// A name whose first address never answers (a stale IPv6 record) and
// whose second is the print server: the second is tried 250 ms into the
// first, within the look, and the one that worked is tried first from
// then on.
TEST_F(PrivateServerNetwork, ANameWithADeadFirstAddressReachesTheLiveSecond)
{
    if (!network.use_hosts("2001:db8::7 pserv\n127.0.0.1 pserv\n", path("hosts"))) {
        GTEST_SKIP() << network.why();
    }
    Listener listener;
    auto port = open_port("socket://pserv:" + std::to_string(listener.port()));
    ASSERT_TRUE(port);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hex(port->status()), "90h");
    const auto first = std::chrono::steady_clock::now() - start;
    EXPECT_GE(first, 200ms) << "the dead address is tried first";
    EXPECT_LT(first, 1s);
    Fd connection = listener.accept();
    ASSERT_TRUE(connection);
    EXPECT_EQ(send(*port, "\x1B" "r\x01"), "90h");
    EXPECT_EQ(receive(connection.get(), 3), "\x1B" "r\x01");

    connection.reset();
    ASSERT_TRUE(eventually([&] { return listener.pending() || port->status() == 0x90; }));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(*port, "\x0C"), "90h");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "the address that worked first";
    connection = listener.accept();
    ASSERT_TRUE(connection);
    EXPECT_EQ(receive(connection.get(), 1), "\x0C");
}

// Why a print server reads not ready, in its own terms, kept for the end
// of the run until a command goes out.
TEST_F(PrivateServerNetwork, APrintServerThatIsNotThereSaysWhy)
{
    uint16_t closed_port = 0;
    {
        Listener gone;
        closed_port = gone.port();
    }
    struct Case {
        std::string setting;
        std::string cause;
    };
    const Case cases[] = {
        {"socket://127.0.0.1:" + std::to_string(closed_port),
         "the print server 127.0.0.1:" + std::to_string(closed_port) +
             " refused the connection (is it on, and is that its port?)"},
        {"socket://10.9.0.7:9100", "the print server 10.9.0.7:9100 did not answer"},
        {"socket://[2001:db8::7]:9100/", "the print server [2001:db8::7]:9100 did not answer"},
    };
    options_.connect_bound = 300ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        auto port = open_port(c.setting);
        ASSERT_TRUE(port);
        EXPECT_EQ(port->not_ready_cause(), "");
        EXPECT_EQ(hex(port->status()), "09h");
        EXPECT_EQ(port->not_ready_cause(), c.cause);
    }
}

}  // namespace
