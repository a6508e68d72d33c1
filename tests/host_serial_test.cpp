// Serial printers: the serial: setting's options; a pseudo-terminal pair
// standing in for the serial line (its slave the program's line, its
// master the printer's end): every byte value sent as it is, the line's
// settings given back, XON/XOFF from the printer; the modem lines and the
// output queue through a stand-in for ioctl(2); settings the driver
// refuses; and the program itself driving a serial line.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/printer/printer_port.h"
#include "platform/host/printer/printer_setting.h"
#include "platform/host/process/owned_fd.h"
#include "support/e2e_program.h"
#include "support/hex_text.h"
#include "support/port_commands.h"
#include "support/test_daemon.h"

namespace {

using namespace std::chrono_literals;
using host::Fd;
using host::PrinterPort;
using host::PrinterPortOptions;
using host::SerialSettings;
using port_commands::open_port;
using port_commands::send;
using test_support::hex;
using e2e::Bytes;

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

bool eventually(const std::function<bool()>& check) { return test_support::wait_until(check, 5s); }

// ---- The setting

TEST(SerialSetting, ReadsTheLineAndItsOptions)
{
    struct Case {
        const char* setting;
        const char* path;
        std::optional<unsigned> baud;
        unsigned bits;
        SerialSettings::Parity parity;
        std::optional<SerialSettings::Flow> flow;
    };
    using P = SerialSettings::Parity;
    using F = SerialSettings::Flow;
    const Case cases[] = {
        {"serial:/dev/ttyS0?baud=9600+bits=8+parity=none+flow=hard", "/dev/ttyS0", 9600, 8, P::none, F::hard},
        {"serial:/dev/ttyUSB0?baud=19200&bits=7&parity=even&flow=soft", "/dev/ttyUSB0", 19200, 7, P::even, F::soft},
        {"serial:/dev/ttyS1?parity=odd+flow=dtrdsr", "/dev/ttyS1", std::nullopt, 8, P::odd, F::dtrdsr},
        {"serial:/dev/ttyS1?flow=none", "/dev/ttyS1", std::nullopt, 8, P::none, F::none},
        {"serial:/dev/ttyUSB0", "/dev/ttyUSB0", std::nullopt, 8, P::none, std::nullopt},
        {"SERIAL:./line", "./line", std::nullopt, 8, P::none, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::string error;
        const auto setting = host::parse_printer_setting(c.setting, error);
        ASSERT_TRUE(setting) << error;
        EXPECT_EQ(setting->kind, host::PrinterSetting::Kind::device);
        EXPECT_EQ(setting->path, c.path);
        ASSERT_TRUE(setting->serial);
        EXPECT_EQ(setting->serial->baud, c.baud);
        EXPECT_EQ(setting->serial->bits, c.bits);
        EXPECT_EQ(setting->serial->parity, c.parity);
        EXPECT_EQ(setting->serial->flow, c.flow);
    }
    std::string error;
    EXPECT_FALSE(host::parse_printer_setting("/dev/ttyS0", error)->serial) << "a bare path asks nothing";
}

TEST(SerialSetting, RefusesOptionsThatMeanNothingWithOneLine)
{
    struct Case {
        const char* setting;
        const char* says;
    };
    const Case cases[] = {
        {"serial:", "no serial line after \"serial:\"; give serial:PATH?baud=9600+bits=8+parity=none+flow=soft"},
        {"serial:?baud=9600", "no serial line after \"serial:\""},
        {"serial:/dev/ttyS0?baud=fast", "bad baud \"fast\"; give the printer's speed, for example baud=9600"},
        {"serial:/dev/ttyS0?baud=0", "bad baud \"0\""},
        {"serial:/dev/ttyS0?baud=-9600", "bad baud \"-9600\""},
        {"serial:/dev/ttyS0?bits=9", "bad bits \"9\"; give bits=7 or bits=8"},
        {"serial:/dev/ttyS0?bits=", "bad bits \"\"; give bits=7 or bits=8"},
        {"serial:/dev/ttyS0?parity=mark", "bad parity \"mark\"; give parity=none, even or odd"},
        {"serial:/dev/ttyS0?flow=xonxoff", "bad flow \"xonxoff\"; give flow=none, soft, hard or dtrdsr"},
        {"serial:/dev/ttyS0?speed=9600", "unknown option \"speed\"; give baud=N, bits=7|8, "
                                         "parity=none|even|odd, flow=none|soft|hard|dtrdsr"},
        {"serial:/dev/ttyS0?9600", "option \"9600\" has no \"=\""},
        {"serial:/dev/ttyS0?flow=\x1b[2J", "bad flow \"\\x1b[2J\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::string error;
        EXPECT_FALSE(host::parse_printer_setting(c.setting, error));
        EXPECT_EQ(error.rfind("quorvelle: QUORVELLE_PRINTER=", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// ---- A pseudo-terminal pair as the serial line

// The slave is the program's serial line; the master is the printer's
// end of the cable. The test keeps a slave descriptor of its own to read
// the line's settings.
class SerialPair {
public:
    SerialPair()
    {
        int master = -1;
        int slave = -1;
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
        master_.reset(master);
        slave_.reset(slave);
        path_ = ttyname(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }

    const std::string& path() const { return path_; }
    int slave() const { return slave_.get(); }

    termios settings() const
    {
        termios now{};
        EXPECT_EQ(tcgetattr(slave_.get(), &now), 0);
        return now;
    }

    // What the printer has received, without waiting for more.
    Bytes received()
    {
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = ::read(master_.get(), buffer, sizeof buffer)) > 0) {
            got_.insert(got_.end(), buffer, buffer + n);
        }
        return got_;
    }

    // Waits until the printer has received count bytes in all.
    Bytes receive(std::size_t count)
    {
        eventually([&] { return received().size() >= count; });
        return got_;
    }

    // The printer sends a byte back up the line.
    void reply(uint8_t byte) { EXPECT_EQ(::write(master_.get(), &byte, 1), 1); }

    // Whether the program's end of the line takes bytes now: not while the
    // line discipline holds output after an XOFF.
    bool slave_writable() const
    {
        pollfd ask{slave_.get(), POLLOUT, 0};
        return ::poll(&ask, 1, 0) == 1 && (ask.revents & POLLOUT);
    }

private:
    Fd master_;
    Fd slave_;
    std::string path_;
    Bytes got_;
};

bool same_line(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// The line as a user's stty might leave it: cooked, line feeds turned
// into CR LF, 2400 baud, hang-up on close.
termios cooked_line(termios line)
{
    line.c_oflag |= OPOST | ONLCR;
    line.c_lflag |= ECHO | ICANON;
    line.c_cflag |= HUPCL;
    cfsetospeed(&line, B2400);
    cfsetispeed(&line, B2400);
    return line;
}

PrinterPortOptions short_waits()
{
    PrinterPortOptions options;
    options.look_bound = 200ms;
    options.tail_bound = 400ms;
    return options;
}

class SerialLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        before_ = cooked_line(line_.settings());
        ASSERT_EQ(tcsetattr(line_.slave(), TCSANOW, &before_), 0);
        before_ = line_.settings();
    }

    std::unique_ptr<PrinterPort> open(const std::string& options_text = "", bool bare = false)
    {
        const std::string setting = bare ? line_.path() : "serial:" + line_.path() + options_text;
        return open_port(setting, options_);
    }

    SerialPair line_;
    termios before_{};
    PrinterPortOptions options_ = short_waits();
};

// Every byte value, the line feed and ESC 3 10 (n/180 spacing with 10)
// among them, reaches the printer as it was sent: no CR before a line
// feed, no eighth bit stripped; a bare tty path keeps the line's speed, a
// serial: setting sets its own; the end gives the line back as it was.
TEST_F(SerialLine, EveryByteArrivesUnchangedAndTheLineIsGivenBack)
{
    struct Case {
        const char* name;
        bool bare;
        const char* options;
        speed_t speed;
    };
    const Case cases[] = {
        {"bare path", true, "", B2400},
        {"serial: with a speed", false, "?baud=9600+bits=8+parity=none+flow=none", B9600},
        {"serial: without options", false, "", B2400},
    };
    Bytes every;
    for (int value = 0; value <= 0xFF; ++value) {
        every.push_back(static_cast<uint8_t>(value));
    }
    const Bytes n180{0x1B, 0x33, 0x0A};
    std::size_t total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto port = open(c.options, c.bare);
            ASSERT_TRUE(port);
            const termios raw = line_.settings();
            EXPECT_EQ(raw.c_oflag & OPOST, 0u);
            EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | HUPCL), tcflag_t(CS8));
            EXPECT_NE(raw.c_cflag & CLOCAL, 0u);
            EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
            EXPECT_EQ(cfgetospeed(&raw), c.speed);

            EXPECT_EQ(hex(port->status()), "90h");
            EXPECT_EQ(hex(send(*port, every)), "90h");
            EXPECT_EQ(hex(send(*port, n180)), "90h");
            total += every.size() + n180.size();
            Bytes wanted = line_.received();
            const Bytes got = line_.receive(total);
            wanted.resize(total - every.size() - n180.size());
            wanted.insert(wanted.end(), every.begin(), every.end());
            wanted.insert(wanted.end(), n180.begin(), n180.end());
            EXPECT_EQ(hex(got), hex(wanted));
            port->finish([](const std::string& line) { ADD_FAILURE() << "said " << line; },
                         []() -> const char* { return nullptr; });
        }
        EXPECT_TRUE(same_line(line_.settings(), before_)) << "the line's own settings back";
    }
}

// Dropped without finish (a test, a refusal later on), the port still
// gives the line back.
TEST_F(SerialLine, ThePortGoingGivesTheLineBack)
{
    {
        auto port = open("?baud=19200");
        ASSERT_TRUE(port);
        EXPECT_FALSE(same_line(line_.settings(), before_));
    }
    EXPECT_TRUE(same_line(line_.settings(), before_));
}

// With flow=soft an XOFF from the printer holds the command: nothing goes
// until its XON, and then the command goes once. Without it, the XOFF is
// only a byte the printer sent, and the command goes at once.
TEST_F(SerialLine, XoffHoldsACommandUntilXonWithFlowSoft)
{
    auto port = open("?baud=9600+flow=soft");
    ASSERT_TRUE(port);
    const Bytes red{0x1B, 0x72, 0x01};
    const Bytes bell{0x07};

    line_.reply(XOFF);
    ASSERT_TRUE(eventually([&] { return !line_.slave_writable(); })) << "the line discipline never held output";
    EXPECT_EQ(hex(port->status()), "10h") << "busy while held";
    EXPECT_EQ(hex(send(*port, red)), "91h") << "not taken within the look";
    EXPECT_EQ(hex(line_.received()), "");

    line_.reply(XON);
    ASSERT_TRUE(eventually([&] { return port->status() == 0x90; }));
    EXPECT_EQ(hex(send(*port, red)), "90h");
    EXPECT_EQ(hex(send(*port, bell)), "90h");
    EXPECT_EQ(hex(line_.receive(4)), hex(Bytes{0x1B, 0x72, 0x01, 0x07})) << "the command once, then the bell";
}

TEST_F(SerialLine, XoffIsOnlyAByteWithoutFlowSoft)
{
    auto port = open("?flow=none");
    ASSERT_TRUE(port);
    line_.reply(XOFF);
    EXPECT_EQ(hex(send(*port, {0x07})), "90h");
    EXPECT_EQ(hex(line_.receive(1)), hex(Bytes{0x07}));
    EXPECT_TRUE(line_.slave_writable());
}

// What the line discipline does not do is refused at the start with one
// line: a pseudo-terminal keeps 8 bits and no parity whatever it is asked,
// and no driver has 14400 baud; a serial: path that is no terminal is no
// serial line. The line is left as it was.
TEST_F(SerialLine, SettingsTheDriverRefusesEndTheStart)
{
    struct Case {
        const char* options;
        const char* says;
    };
    const Case cases[] = {
        {"?parity=even", "does not take parity=even (its driver refused it)"},
        {"?bits=7", "does not take bits=7 (its driver refused it)"},
        {"?baud=14400", "cannot run at 14400 baud; give a speed it has"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string error;
        const std::string setting = "serial:" + line_.path() + c.options;
        EXPECT_FALSE(host::open_printer_port(setting.c_str(), error, options_));
        EXPECT_EQ(error, "quorvelle: the serial line " + line_.path() + " " + c.says +
                             (std::string(c.says).find("baud") == std::string::npos
                                  ? "; give settings that both the line and the printer's switches have"
                                  : " and the printer's switches are set to, such as baud=9600"));
        EXPECT_TRUE(same_line(line_.settings(), before_));
    }
    std::string error;
    EXPECT_FALSE(host::open_printer_port("serial:/dev/null", error, options_));
    EXPECT_EQ(error.rfind("quorvelle: the serial line /dev/null is no serial line (", 0), 0u) << error;
    EXPECT_TRUE(host::open_printer_port("/dev/null", error, options_)) << "a bare path need not be a terminal";
}

// A line the user may not open names the group that may: the device's
// own (dialout for a serial line on Debian).
TEST(SerialPermission, ARefusedLineNamesItsOwnGroup)
{
    const group* dialout = getgrnam("dialout");
    const std::string path = testing::TempDir() + "serial-line-of-dialout";
    Fd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(made);
    if (dialout == nullptr || fchown(made.get(), static_cast<uid_t>(-1), dialout->gr_gid) != 0) {
        ::unlink(path.c_str());
        GTEST_SKIP() << "no dialout group this user may give a file to";
    }
    PrinterPortOptions options;
    options.open_device = [](const char*, int) {
        errno = EACCES;
        return -1;
    };
    std::string error;
    EXPECT_FALSE(host::open_printer_port(("serial:" + path).c_str(), error, options));
    EXPECT_EQ(error, "quorvelle: cannot open the printer " + path +
                         ": permission denied; this user must be allowed to write to it (on Debian, add the "
                         "user to the dialout group)");
    ::unlink(path.c_str());
}

// ---- The modem lines and the output queue, through a stand-in for
// ioctl(2) on the pseudo-terminal

struct LineAnswers {
    int modem_error = 0;  // 0: TIOCMGET answers lines
    int lines = TIOCM_DSR | TIOCM_CTS;
    std::deque<int> queued;  // TIOCOUTQ's answers in turn, then queued_then
    int queued_then = 0;
    int queue_asks = 0;
};
LineAnswers answers;

int answer_line_call(int fd, unsigned long request, int* argument)
{
    if (request == TIOCMGET) {
        *argument = answers.lines;
        errno = answers.modem_error;
        return answers.modem_error == 0 ? 0 : -1;
    }
    if (request == TIOCOUTQ) {
        ++answers.queue_asks;
        *argument = answers.queued.empty() ? answers.queued_then : answers.queued.front();
        if (!answers.queued.empty()) {
            answers.queued.pop_front();
        }
        return 0;
    }
    return ::ioctl(fd, request, argument);
}

class ModemLines : public SerialLine {
protected:
    void SetUp() override
    {
        SerialLine::SetUp();
        answers = LineAnswers{};
        options_.device_call = answer_line_call;
    }
};

// The printer's DTR (our DSR) low is off line, whatever the handshake but
// XON/XOFF (a three-wire cable leaves it low); CTS low is busy with
// RTS/CTS only; lines that cannot be read leave the line without status.
TEST_F(ModemLines, TheReadyLinesTable)
{
    struct Case {
        const char* options;
        int lines;
        int error;
        const char* status;
    };
    constexpr int DSR = TIOCM_DSR;
    constexpr int CTS = TIOCM_CTS;
    const Case cases[] = {
        // No flow asked: the line's own, here the kernel's default XON/XOFF.
        {"", CTS, 0, "90h"},
        {"?flow=none", DSR | CTS, 0, "90h"},
        {"?flow=none", CTS, 0, "08h"},
        {"?flow=none", DSR, 0, "90h"},
        {"?flow=none", 0, 0, "08h"},
        {"?flow=hard", DSR | CTS, 0, "90h"},
        {"?flow=hard", DSR, 0, "10h"},
        {"?flow=hard", CTS, 0, "08h"},
        {"?flow=dtrdsr", CTS, 0, "08h"},
        {"?flow=dtrdsr", DSR, 0, "90h"},
        {"?flow=soft", 0, 0, "90h"},
        {"?flow=none", 0, ENOTTY, "90h"},
        {"?flow=hard", 0, EINVAL, "90h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " lines " + std::to_string(c.lines) + " error " +
                     std::to_string(c.error));
        answers.lines = c.lines;
        answers.modem_error = c.error;
        auto port = open(c.options);
        ASSERT_TRUE(port);
        EXPECT_EQ(hex(port->status()), c.status);
    }
}

// A printer that drops CTS mid-command (RTS/CTS), or sends XOFF
// (XON/XOFF), leaves the rest in the driver's queue: the command is still
// going (time-out alone, busy), looked at again and never written again;
// once the queue has emptied it has arrived. The bell after it proves it
// went once.
TEST_F(ModemLines, AHeldQueueKeepsTheCommandGoingUntilItEmpties)
{
    struct Case {
        const char* options;
        int held_lines;  // the modem lines while the printer holds the queue
    };
    const Case cases[] = {{"?flow=hard", TIOCM_DSR}, {"?flow=soft", 0}};
    Bytes arrived;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        auto port = open(c.options);
        ASSERT_TRUE(port);
        ASSERT_EQ(hex(port->status()), "90h");
        answers.lines = c.held_lines;
        answers.queued_then = 3;
        answers.queue_asks = 0;
        const Bytes red{0x1B, 0x72, 0x01};
        EXPECT_EQ(hex(send(*port, red)), "11h");
        EXPECT_EQ(hex(port->status()), "11h");
        EXPECT_GT(answers.queue_asks, 2) << "the look waited on the queue";

        answers.lines = TIOCM_DSR | TIOCM_CTS;
        answers.queued_then = 0;
        EXPECT_EQ(hex(port->status()), "90h");
        EXPECT_EQ(hex(port->status()), "90h");
        EXPECT_EQ(hex(send(*port, {0x07})), "90h");
        arrived.insert(arrived.end(), {0x1B, 0x72, 0x01, 0x07});
        EXPECT_EQ(hex(line_.receive(arrived.size())), hex(arrived));
    }
}

// A command whose bytes leave the queue within the look has arrived at
// that look: the chime then means the bytes left the port.
TEST_F(ModemLines, ACommandIsTakenOnceTheQueueHasSentIt)
{
    options_.look_bound = 5s;
    auto port = open("?baud=9600");
    ASSERT_TRUE(port);
    answers.queued = {3, 2, 1};
    EXPECT_EQ(hex(send(*port, {0x1B, 0x72, 0x01})), "90h");
    EXPECT_EQ(answers.queue_asks, 4);
}

// At the end, bytes still queued are waited for up to the command's
// deadline, or until Ctrl-C, then discarded and named; a queue that
// empties in time is only waited for; an empty one says nothing. The line
// is given back in every case.
TEST_F(ModemLines, TheEndWaitsForTheQueueThenDiscardsAndNamesWhatIsLeft)
{
    struct Case {
        const char* name;
        std::deque<int> queued;
        int then;
        bool stop;
        std::vector<std::string> said;
    };
    const std::string line = "the serial line " + line_.path();
    const std::string waiting = "quorvelle: waiting up to 1 s for 5 bytes still queued on " + line +
                                " (Ctrl-C discards them)";
    const std::string discarded = "quorvelle: discarded 5 bytes still queued on " + line +
                                  ": the printer did not take them (is it on line, and do its switches match "
                                  "the line's speed, bits, parity and handshake?)";
    const Case cases[] = {
        {"never taken", {5, 5}, 5, false, {waiting, discarded}},
        {"taken in time", {5, 5, 5}, 0, false, {waiting}},
        {"Ctrl-C", {5, 5}, 5, true, {discarded}},
        {"nothing queued", {0}, 0, false, {}},
    };
    options_.tail_bound = 1s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto port = open("?flow=hard");
        ASSERT_TRUE(port);
        answers.queued = {0};
        ASSERT_EQ(hex(send(*port, {0x0C})), "90h");
        answers.queued = c.queued;
        answers.queued_then = c.then;
        std::vector<std::string> said;
        const auto start = std::chrono::steady_clock::now();
        port->finish([&](const std::string& text) { said.push_back(text); },
                     [&]() -> const char* { return c.stop ? "Ctrl-C" : nullptr; });
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(said, c.said);
        if (c.stop) {
            EXPECT_LT(took, options_.tail_bound) << "Ctrl-C does not wait for the deadline";
        }
        EXPECT_TRUE(c.stop || answers.queued.empty()) << "every count asked for";
        EXPECT_TRUE(same_line(line_.settings(), before_));
    }
}

}  // namespace

// ---- The program on a serial line

namespace {

using namespace e2e;

class SerialProgram : public Quorvelle {
protected:
    SerialPair line;
};

// Odds & Ends, Line feed: 0A alone, not 0D 0A; n/180 spacing with 10 is
// ESC 3 0A, not 13/180 and a stray line feed. Esc at the end gives the
// line its cooked settings back.
TEST_F(SerialProgram, LineFeedAndSpacingTenReachTheLineAsTheyAre)
{
    const termios before = line.settings();
    ASSERT_NE(before.c_oflag & ONLCR, 0u) << "a pseudo-terminal starts cooked";
    start_at_main_screen({{"QUORVELLE_PRINTER", line.path()}});
    press("O", "Odds & Ends Menu");
    term->send("L");
    EXPECT_EQ(hex(line.receive(1)), hex(Bytes{0x0A}));
    escape_until([&] { return main_screen_characters_at(0, 0); });
    press("L", "Line Spacing Menu");
    press("8", "Enter a number between");
    term->send("10\r");
    EXPECT_EQ(hex(line.receive(4)), hex(Bytes{0x0A, 0x1B, 0x33, 0x0A}));
    wait_for_bar("n/180 inch spacing ");
    escape_until([&] { return main_screen_characters_at(0, 0); });
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    EXPECT_TRUE(same_line(line.settings(), before));
    EXPECT_EQ(hex(line.received()), hex(Bytes{0x0A, 0x1B, 0x33, 0x0A}));
}

// With flow=soft, a printer that has sent XOFF gets nothing: the user
// sees the not-ready message; after its XON a key sends the line feed,
// once, and the beeper after it follows.
TEST_F(SerialProgram, AnXoffBringsTheMessageAndAfterXonAKeySendsTheCommandOnce)
{
    start_at_main_screen({{"QUORVELLE_PRINTER", "serial:" + line.path() + "?baud=9600+flow=soft"}});
    press("O", "Odds & Ends Menu");
    line.reply(XOFF);
    ASSERT_TRUE(eventually([&] { return !line.slave_writable(); }));
    press("L", NOT_READY);
    EXPECT_EQ(hex(line.received()), "");

    line.reply(XON);
    ASSERT_TRUE(eventually([&] { return line.slave_writable(); }));
    term->send(" ");
    ASSERT_TRUE(term->wait_until([&] { return !term->screen_contains(NOT_READY); })) << term->describe_end();
    EXPECT_EQ(hex(line.receive(1)), hex(Bytes{0x0A}));
    term->send("B");
    EXPECT_EQ(hex(line.receive(2)), hex(Bytes{0x0A, 0x07}));
    escape_until([&] { return main_screen_characters_at(0, 0); });
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    EXPECT_EQ(hex(line.received()), hex(Bytes{0x0A, 0x07}));
}

// A speed no driver has: status 2 and one line, before the screen is
// touched; the line as it was.
TEST_F(SerialProgram, ARefusedSpeedEndsTheStartWithStatus2)
{
    const termios before = line.settings();
    const std::string errors = (dir / "stderr.txt").string();
    Launch how = launch({{"QUORVELLE_PRINTER", "serial:" + line.path() + "?baud=14400"}});
    how.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", QUORVELLE_BINARY, errors};
    start(how);
    expect_exit_status(2);
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, "quorvelle: the serial line " + line.path() +
                        " cannot run at 14400 baud; give a speed it has and the printer's switches are set to, "
                        "such as baud=9600\n");
    EXPECT_EQ(term->output(), "") << "nothing on the terminal";
    EXPECT_TRUE(same_line(line.settings(), before));
}

}  // namespace
