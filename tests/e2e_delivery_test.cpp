// The built program and printer connections that stall, fill up, refuse,
// close or reset: what the user sees (the not-ready message, soon, and a
// screen that answers every key within 3 s) and what the printer gets
// once it takes data again (every chosen setting whole, once, in order).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "platform/host/process/owned_fd.h"
#include "support/e2e_program.h"
#include "support/print_server.h"
#include "support/private_network.h"

namespace {

using namespace e2e;
using SteadyClock = std::chrono::steady_clock;

// Whatever the printer does, the screen answers a key within this.
constexpr auto ANSWER_BOUND = 3s;

const Bytes RED = {0x1B, 0x72, 0x01};
const Bytes GREEN = {0x1B, 0x72, 0x06};
const Bytes EIGHTH_INCH = {0x1B, 0x30};

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A FIFO standing for the printer, its reader the test's; a writer of the
// test's own can fill the pipe, so that the program's bytes land behind.
class Fifo {
public:
    explicit Fifo(std::string path) : path_(std::move(path))
    {
        if (mkfifo(path_.c_str(), 0600) == 0) {
            reader_.reset(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            fcntl(reader_.get(), F_SETPIPE_SZ, 4096);
        }
    }

    bool usable() const { return static_cast<bool>(reader_); }
    const std::string& path() const { return path_; }

    // Leaves room for that many bytes; the filler is not counted as printed.
    void fill_leaving(std::size_t room)
    {
        filler_.reset(open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        const std::size_t size = static_cast<std::size_t>(fcntl(filler_.get(), F_GETPIPE_SZ));
        const std::string filler(size - room, '.');
        filled_ += static_cast<std::size_t>(std::max<ssize_t>(write(filler_.get(), filler.data(), filler.size()), 0));
    }

    // Reads what is there: the printer takes data again.
    const Bytes& printed()
    {
        uint8_t bytes[4096];
        for (ssize_t n; (n = read(reader_.get(), bytes, sizeof bytes)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (filled_ > 0) {
                    --filled_;
                } else {
                    printed_.push_back(bytes[i]);
                }
            }
        }
        return printed_;
    }

private:
    std::string path_;
    host::Fd reader_;
    host::Fd filler_;
    std::size_t filled_ = 0;
    Bytes printed_;
};

class Delivery : public Quorvelle {
protected:
    // Sends the keys and waits for the screen's answer, which must come
    // within the bound whatever the printer does.
    void answered(const std::string& keys, const std::function<bool()>& answer, const char* what)
    {
        const auto start = SteadyClock::now();
        term->send(keys);
        ASSERT_TRUE(term->wait_until(answer)) << what << ": " << term->describe_end();
        EXPECT_LT(SteadyClock::now() - start, ANSWER_BOUND) << what;
    }

    // A key that brings the not-ready message (again).
    void message_after(const std::string& keys)
    {
        const int bells = term->bells();
        answered(keys, [&] { return term->bells() > bells && term->screen_contains(NOT_READY); },
                 "the not-ready message");
    }

    void message_gone_after(const std::string& keys)
    {
        answered(keys, [&] { return !term->screen_contains(NOT_READY); }, "the message taken away");
    }

    void back_to_main_screen()
    {
        escape_until([&] { return main_screen_characters_at(0, 0); });
    }

    // A setting chosen from its menu goes out with no message: the Esc
    // typed after it brings the main screen, with no bell, within the
    // bound (the message would have dropped the Esc).
    void chosen_without_message(const char* menu_key, const char* menu, const std::string& key)
    {
        press(menu_key, menu);
        const int bells = term->bells();
        answered(key + ESC, [&] { return term->bells() > bells || main_screen_characters_at(0, 0); }, key.c_str());
        EXPECT_EQ(term->bells(), bells) << "the message after " << key;
    }
};

// A printer that stops taking data with room for 2 bytes: Red does not
// fit, so none of it goes; the message comes at once and every key at it
// is answered. The printer comes back after more than the 10 s that once
// froze the screen: a key sends Red again, whole, and 1/8-inch spacing
// follows it, so the printer gets exactly 1B 72 01 1B 30.
TEST_F(Delivery, AFifoThatStopsWithRoomForTwoBytesGetsEachSettingWholeWhenItComesBack)
{
    Fifo printer((dir / "lp").string());
    ASSERT_TRUE(printer.usable()) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", printer.path()}});
    printer.fill_leaving(2);
    press("C", "Color Menu");

    const auto stalled_at = SteadyClock::now();
    message_after("R");
    message_after(" ");  // still full: the key is answered with the message again
    std::this_thread::sleep_until(stalled_at + 10500ms);
    message_after(" ");
    EXPECT_EQ(hex(printer.printed()), hex({})) << "no part of Red while the printer is full";

    message_gone_after(" ");
    EXPECT_TRUE(term->wait_until([&] { return printer.printed().size() >= RED.size(); }));
    back_to_main_screen();
    press("L", "Line Spacing Menu");
    term->send("1");
    EXPECT_TRUE(term->wait_until([&] { return printer.printed().size() >= 5; })) << hex(printer.printed());
    EXPECT_EQ(hex(printer.printed()), hex(joined({RED, EIGHTH_INCH})));
    EXPECT_FALSE(term->screen_contains(NOT_READY));
}

// file: on a FIFO that fills up while the number dialog is open: Enter
// brings the message, with the dialog still there, and nothing of
// ESC C NUL 5 goes (once, a cut after 1B 43 followed by ESC @ set a
// 27-line page and printed "@"). Once the FIFO is read, a key sends the
// page length whole, and re-Initialize follows it.
TEST_F(Delivery, AFileThatIsAFullFifoGetsTheCommandWholeOnceItIsRead)
{
    Fifo printer((dir / "capture.fifo").string());
    ASSERT_TRUE(printer.usable()) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", "file:" + printer.path()}});
    press("O", "Odds & Ends Menu");
    press("G", " Enter number between 1 - 22 : ");
    press("5", " Enter number between 1 - 22 : 5");
    printer.fill_leaving(0);
    message_after("\r");
    EXPECT_EQ(term->cell(22, 15).ch, U'╒') << "the dialog is still open: " << term->screen_text();
    message_after(" ");
    EXPECT_EQ(hex(printer.printed()), hex({}));

    message_gone_after(" ");
    EXPECT_TRUE(term->wait_until([&] { return printer.printed().size() >= 4; }));
    back_to_main_screen();
    term->send("I");
    EXPECT_TRUE(term->wait_until([&] { return printer.printed().size() >= 6; }));
    EXPECT_EQ(hex(printer.printed()), hex({0x1B, 0x43, 0x00, 0x05, 0x1B, 0x40}));
}

// A print server that accepts and stops reading, with the smallest
// receive buffer, on a private loopback that acknowledges at once. Beeper commands (one byte, no chime) typed in batches
// go until the server's kernel acknowledges no more: the beeper then on
// its way is "still going", and the message shows; a key there is
// answered and sends nothing again. When the server reads again, a key
// takes the message away and Red follows: nothing is missing, nothing
// came twice, and Red is there whole, once, last.
TEST_F(Delivery, APrintServerThatStopsReadingLosesNoCommandAndFreezesNoKey)
{
    test_support::PrivateNetwork network;
    if (!network.usable()) {
        GTEST_SKIP() << network.why();
    }
    PrintServer server(1);
    ASSERT_NE(server.port(), 0) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", server.setting()}});

    // A batch ends with Esc, which shows the main screen once every beeper
    // before it is done, unless the message came first and dropped it.
    bool told = false;
    for (int batch = 0; batch < 20 && !told; ++batch) {
        press("O", "Odds & Ends Menu");
        const int bells = term->bells();
        term->send(std::string(200, 'B') + ESC);
        ASSERT_TRUE(term->wait_until([&] {
            return (told = term->bells() > bells) || main_screen_characters_at(0, 0);
        })) << term->describe_end();
    }
    ASSERT_TRUE(told) << "4000 beepers and the server acknowledged them all";
    EXPECT_TRUE(term->screen_contains(NOT_READY));
    EXPECT_GT(server.held_by_the_program(), 0u);
    message_after(" ");

    server.read();
    message_gone_after(" ");
    back_to_main_screen();
    press("C", "Color Menu");
    term->send("R");

    // The server reads again: whatever message is up goes with a key.
    const auto ends_with_red = [&] {
        const Bytes& got = server.read();
        return got.size() >= RED.size() && std::equal(RED.begin(), RED.end(), got.end() - 3);
    };
    EXPECT_TRUE(term->wait_until([&] {
        if (term->screen_contains(NOT_READY)) {
            term->send(" ");
            term->wait_until([&] { return !term->screen_contains(NOT_READY); }, 1s);
        }
        return ends_with_red();
    })) << hex(server.read());
    const Bytes& got = server.read();
    ASSERT_GE(got.size(), RED.size() + 1);
    EXPECT_EQ(std::count(got.begin(), got.end() - 3, 0x07), std::ptrdiff_t(got.size() - 3))
        << "beepers, then Red: " << hex(got);
}

// A server that has taken Red whole and acknowledged Blue (so both are
// confirmed), read one byte of Blue and then closes or resets: the bytes
// it acknowledged are its to lose. Nothing of ours was waiting, so Green
// goes at once, whole, on a new connection, with no message; only a
// server that has stopped listening brings the message, until it is back
// and a key sends Green.
struct DropCase {
    const char* name;
    bool reset;
    bool stops_listening;
};

class ServerDrops : public Delivery, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ServerDrops, TheNextCommandGoesWholeOnANewConnection)
{
    PrintServer server;
    ASSERT_NE(server.port(), 0) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", server.setting()}});
    press("C", "Color Menu");
    term->send("R");
    ASSERT_TRUE(term->wait_until([&] { return server.read(3).size() == 3; }));
    term->send("B");
    ASSERT_TRUE(term->wait_until([&] { return server.read(1).size() == 4 && server.held_by_the_program() == 0; }));
    server.end_connection(GetParam().reset);
    if (GetParam().stops_listening) {
        server.stop_listening();
        message_after("G");
        message_after(" ");
        server.listen_again();
        message_gone_after(" ");
    } else {
        term->send("G");
    }
    EXPECT_TRUE(term->wait_until([&] { return server.read().size() >= GREEN.size(); })) << hex(server.read());
    EXPECT_EQ(hex(server.read()), hex(GREEN));
    EXPECT_FALSE(term->screen_contains(NOT_READY));
    ASSERT_EQ(server.earlier().size(), 1u);
    EXPECT_EQ(hex(server.earlier()[0]), hex(joined({RED, {0x1B}})));
}

INSTANTIATE_TEST_SUITE_P(AfterOneByte, ServerDrops,
                         ::testing::Values(DropCase{"Closes", false, false}, DropCase{"Resets", true, false},
                                           DropCase{"ClosesAndStopsListening", false, true},
                                           DropCase{"ResetsAndStopsListening", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk of two pages of its own, in a mount namespace of this test's
// process (and so of the program it starts), gone with the process.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& where) : path_(where)
    {
        fs::create_directory(path_);
        usable_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=8k") == 0;
        why_ = usable_ ? "" : std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (usable_) {
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    bool usable() const { return usable_; }
    const std::string& why() const { return why_; }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
    bool usable_ = false;
    std::string why_;
};

void write_file(const fs::path& path, std::size_t size, char fill)
{
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// The disk under a file: printer fills while the page length goes out: two
// of its four bytes fit. The file is cut back at once, so it never holds
// ESC C alone (which would make the next byte a page length in lines);
// the message comes instead of the chime, and each key tries again. Once
// there is room, a key sends the page length whole, once.
TEST_F(Delivery, AFileWhoseDiskFillsMidCommandNeverHoldsAFragment)
{
    SmallDisk disk(dir / "disk");
    if (!disk.usable()) {
        GTEST_SKIP() << "no tmpfs of our own: " << disk.why();
    }
    const fs::path capture = disk / "printer.bin";
    const fs::path ballast = disk / "ballast";
    write_file(ballast, 4096, 'b');
    write_file(capture, 4092, '.');
    const auto file = [&] {
        std::ifstream in(capture, std::ios::binary);
        Bytes bytes(std::istreambuf_iterator<char>(in), {});
        bytes.erase(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 4092));
        return bytes;
    };
    start_at_main_screen({{"QUORVELLE_PRINTER", "file:" + capture.string()}});
    term->send("I");
    ASSERT_TRUE(term->wait_until([&] { return file().size() == 2; }));
    press("O", "Odds & Ends Menu");
    press("G", " Enter number between 1 - 22 : ");
    press("5", " Enter number between 1 - 22 : 5");

    message_after("\r");
    EXPECT_EQ(hex(file()), hex({0x1B, 0x40}));
    message_after(" ");
    EXPECT_EQ(hex(file()), hex({0x1B, 0x40}));

    fs::remove(ballast);
    message_gone_after(" ");
    EXPECT_TRUE(term->wait_until([&] { return file().size() >= 6; }));
    EXPECT_EQ(hex(file()), hex({0x1B, 0x40, 0x1B, 0x43, 0x00, 0x05}));
}

// A file printer at the size limit the program was started with: each
// write is refused (EFBIG), as on a full disk, instead of the limit's
// signal ending the program with the terminal left in its modes.
TEST_F(Delivery, AFileAtTheSizeLimitReadsAsAFullDisk)
{
    const fs::path capture = dir / "printer.bin";
    write_file(capture, 4096, '.');
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    start_at_main_screen({{"QUORVELLE_PRINTER", "file:" + capture.string()}});
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);

    press("C", "Color Menu");
    message_after("R");
    message_after(" ");
    EXPECT_EQ(fs::file_size(capture), 4096u);
    term->send("\x03");
    expect_exit_status(128 + SIGINT);
    expect_given_back();
}

// /dev/full refuses every write: the message instead of the chime, each
// key at it tries once more and is refused again, and Ctrl-C there ends
// the program with status 130 and the terminal given back.
TEST_F(Delivery, AFullDeviceShowsTheMessageAtEveryTryAndCtrlCEndsTheProgram)
{
    start_at_main_screen({{"QUORVELLE_PRINTER", "file:/dev/full"}});
    press("C", "Color Menu");
    message_after("R");
    message_after(" ");
    message_after(" ");
    term->send("\x03");
    expect_exit_status(128 + SIGINT);
    expect_given_back();
}

// Print-server boxes that hang up. Each case: the keys, what each of the
// server's connections got, and whether any key brought the message; every
// key is answered within the bound.
// - One that closes every connection as it accepts it never gets a chime:
//   the message at every try, and nothing received.
// - One that closes only the first: Red goes whole on a later connection,
//   once (after the message and a key, when the close came right after
//   our bytes; at once, when it came before them).
// - One that closes a connection after 1 s of silence, or shuts its
//   sending half as it accepts (and still reads): no false alarm; Green
//   goes at once on a new connection.
TEST_F(Delivery, APrintServerThatClosesEveryConnectionAtAcceptGetsNoChime)
{
    HangingUpServer server(HangingUpServer::Manner::closes_at_accept);
    ASSERT_NE(server.port(), 0) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", server.setting()}});
    press("C", "Color Menu");
    message_after("R");
    message_after(" ");
    message_after(" ");
    EXPECT_EQ(hex(server.all()), hex({}));
    EXPECT_GE(server.connections().size(), 2u);
}

TEST_F(Delivery, APrintServerThatClosesTheFirstConnectionGetsRedOnceOnTheNext)
{
    HangingUpServer server(HangingUpServer::Manner::closes_the_first_at_accept);
    ASSERT_NE(server.port(), 0) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", server.setting()}});
    press("C", "Color Menu");
    const int bells = term->bells();
    answered("R", [&] { return term->bells() > bells || server.all().size() >= RED.size(); }, "Red");
    if (term->bells() > bells) {
        message_gone_after(" ");
    }
    ASSERT_TRUE(term->wait_until([&] { return server.all().size() >= RED.size(); }));
    back_to_main_screen();
    chosen_without_message("C", "Color Menu", "G");
    ASSERT_TRUE(term->wait_until([&] { return server.all().size() >= 6; }));
    EXPECT_EQ(hex(server.all()), hex(joined({RED, GREEN})));
    EXPECT_EQ(hex(server.connections().front()), hex({}));
}

struct QuietCloseCase {
    const char* name;
    HangingUpServer::Manner manner;
};

class QuietClose : public Delivery, public ::testing::WithParamInterface<QuietCloseCase> {};

TEST_P(QuietClose, GivesNoFalseAlarm)
{
    HangingUpServer server(GetParam().manner);
    ASSERT_NE(server.port(), 0) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", server.setting()}});
    chosen_without_message("C", "Color Menu", "R");
    ASSERT_TRUE(term->wait_until([&] { return server.all().size() >= RED.size(); }));
    if (GetParam().manner == HangingUpServer::Manner::closes_when_idle) {
        ASSERT_TRUE(term->wait_until([&] { return server.idle_closes() >= 1; }));
    }
    chosen_without_message("C", "Color Menu", "G");
    ASSERT_TRUE(term->wait_until([&] { return server.all().size() >= 6; }));
    EXPECT_EQ(hex(server.all()), hex(joined({RED, GREEN})));
    const auto connections = server.connections();
    ASSERT_GE(connections.size(), 2u);
    EXPECT_EQ(hex(connections.back()), hex(GREEN)) << "on a new connection";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, QuietClose,
    ::testing::Values(QuietCloseCase{"ClosesAfterOneSecondIdle", HangingUpServer::Manner::closes_when_idle},
                      QuietCloseCase{"ShutsItsSendingHalf", HangingUpServer::Manner::shuts_its_sending_half}),
    [](const auto& info) { return std::string(info.param.name); });

// A print server whose link dies with no reset (its cable pulled): Blue
// is "still going", the message shows and every key there is answered.
// Ctrl-C ends the program, which waits for Blue up to its deadline, says
// so, and names it when it did not go, within what it announced and a
// second. When the link comes back the server gets nothing more: the
// program's connection was reset, and the kernel holds nothing of it.
TEST_F(Delivery, APrintServerWhoseLinkDiesSilentlyGetsNothingAfterTheEnd)
{
    test_support::PrivateNetwork network;
    if (!network.usable()) {
        GTEST_SKIP() << network.why();
    }
    PrintServer server;
    ASSERT_NE(server.port(), 0) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", server.setting()}});
    chosen_without_message("C", "Color Menu", "R");
    ASSERT_TRUE(term->wait_until([&] { return server.read().size() >= RED.size(); }));

    ASSERT_TRUE(network.cut()) << network.why();
    press("C", "Color Menu");
    message_after("B");
    message_after(" ");
    const auto ended_at = SteadyClock::now();
    term->send("\x03");
    ASSERT_TRUE(term->wait_until([&] { return term->exited(); }, 15s)) << term->describe_end();
    const auto took = SteadyClock::now() - ended_at;
    expect_exit_status(128 + SIGINT);
    EXPECT_FALSE(term->alternate_screen());
    const std::string waited = term->row_text(1);
    std::smatch seconds;
    ASSERT_TRUE(std::regex_search(waited, seconds, std::regex(R"(quorvelle: waiting up to (\d+) s for the printer to take a setting \(Ctrl-C stops\))")))
        << term->screen_text();
    EXPECT_LT(took, std::chrono::seconds(std::stoi(seconds[1]) + 1) + ANSWER_BOUND);
    EXPECT_NE(term->row_text(2).find("quorvelle: the setting 1B 72 02 was not printed: the printer did not take it"),
              std::string::npos)
        << term->screen_text();

    EXPECT_TRUE(term->wait_until([&] { return server.gone_from_the_program(); }))
        << "the kernel still holds the program's end, and Blue in it";
    ASSERT_TRUE(network.mend()) << network.why();
    ASSERT_TRUE(term->wait_until([&] { return server.answered_with_a_reset(); }));
    EXPECT_EQ(hex(server.read()), hex(RED)) << "nothing after the end";
}

// A name whose first address never answers (a stale IPv6 record) and
// whose second is the print server: each setting goes, with no message,
// each key answered within the bound.
TEST_F(Delivery, ANameWithADeadFirstAddressPrintsOnTheLiveSecond)
{
    test_support::PrivateNetwork network;
    if (!network.usable() || !network.add_dead_addresses() ||
        !network.use_hosts("2001:db8::7 pserv\n127.0.0.1 pserv\n", (dir / "hosts").string())) {
        GTEST_SKIP() << network.why();
    }
    PrintServer server;
    ASSERT_NE(server.port(), 0) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", "socket://pserv:" + std::to_string(server.port()) + "/"}});
    chosen_without_message("C", "Color Menu", "R");
    chosen_without_message("C", "Color Menu", "G");
    ASSERT_TRUE(term->wait_until([&] { return server.read().size() >= 6; }));
    EXPECT_EQ(hex(server.read()), hex(joined({RED, GREEN})));
}

// file:PATH renamed away (a log rotation) or deleted between two
// settings: the second goes to a new file at PATH, with no message; the
// file moved aside keeps the first and nothing more.
struct FileMoveCase {
    const char* name;
    bool renamed;
};

class FileMoved : public Delivery, public ::testing::WithParamInterface<FileMoveCase> {};

TEST_P(FileMoved, TheNextSettingGoesToANewFileAtThePath)
{
    const fs::path capture = dir / "printer.bin";
    const fs::path aside = dir / "printer.bin.1";
    const auto bytes_of = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    start_at_main_screen({{"QUORVELLE_PRINTER", "file:" + capture.string()}});
    chosen_without_message("C", "Color Menu", "R");
    ASSERT_TRUE(term->wait_until([&] { return bytes_of(capture).size() >= RED.size(); }));
    if (GetParam().renamed) {
        fs::rename(capture, aside);
    } else {
        fs::remove(capture);
    }
    chosen_without_message("C", "Color Menu", "G");
    ASSERT_TRUE(term->wait_until([&] { return bytes_of(capture).size() >= GREEN.size(); }));
    EXPECT_EQ(hex(bytes_of(capture)), hex(GREEN));
    EXPECT_EQ(hex(bytes_of(aside)), hex(GetParam().renamed ? RED : Bytes{}));
}

INSTANTIATE_TEST_SUITE_P(BetweenSettings, FileMoved,
                         ::testing::Values(FileMoveCase{"Renamed", true}, FileMoveCase{"Deleted", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
