// The built program and printer connections that stall, fill up, refuse,
// close or reset: what the user sees (the not-ready message, soon, and a
// screen that answers every key within 3 s) and what the printer gets
// once it takes data again (every chosen setting whole, once, in order).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/e2e_program.h"

namespace {

using namespace e2e;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* NOT_READY = " Make sure printer is ON and ON LINE! ";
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
            reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            fcntl(reader_, F_SETPIPE_SZ, 4096);
        }
    }
    ~Fifo()
    {
        for (int fd : {filler_, reader_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    bool usable() const { return reader_ >= 0; }
    const std::string& path() const { return path_; }

    // Leaves room for that many bytes; the filler is not counted as printed.
    void fill_leaving(std::size_t room)
    {
        filler_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::size_t size = static_cast<std::size_t>(fcntl(filler_, F_GETPIPE_SZ));
        const std::string filler(size - room, '.');
        filled_ += static_cast<std::size_t>(std::max<ssize_t>(write(filler_, filler.data(), filler.size()), 0));
    }

    // Reads what is there: the printer takes data again.
    const Bytes& printed()
    {
        uint8_t bytes[4096];
        for (ssize_t n; (n = read(reader_, bytes, sizeof bytes)) > 0;) {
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
    int reader_ = -1;
    int filler_ = -1;
    std::size_t filled_ = 0;
    Bytes printed_;
};

// A raw print server on this machine: it accepts when asked, reads only
// when asked, and can close or reset a connection.
class PrintServer {
public:
    // A receive buffer of 1 asks for the smallest the kernel gives.
    explicit PrintServer(int receive_buffer = 0, int port = 0) { listen_on(receive_buffer, port); }
    ~PrintServer()
    {
        for (int fd : {peer_, listener_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    PrintServer(const PrintServer&) = delete;
    PrintServer& operator=(const PrintServer&) = delete;

    int port() const { return port_; }
    std::string setting() const { return "socket://127.0.0.1:" + std::to_string(port_); }

    // The connection the program has made, if it has made one since.
    bool accepted()
    {
        if (peer_ < 0) {
            peer_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        }
        return peer_ >= 0;
    }

    // Bytes that have arrived and not been read: what the server holds.
    std::size_t waiting()
    {
        int count = 0;
        return accepted() && ioctl(peer_, FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
    }

    // Bytes the program's end of this connection holds, not yet taken by
    // the server: its transmit queue as /proc/net/tcp shows it.
    std::size_t held_by_the_program()
    {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (!accepted() || getpeername(peer_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            return 0;
        }
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X", ntohs(peer.sin_port));
        std::ifstream table("/proc/net/tcp");
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string slot, from, to, state, queues;
            fields >> slot >> from >> to >> state >> queues;
            if (from == local) {
                return std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
            }
        }
        return 0;
    }

    // Reads up to most bytes of what has come in on this connection.
    const Bytes& read(std::size_t most = SIZE_MAX)
    {
        uint8_t bytes[4096];
        for (ssize_t n; most > 0 && accepted() &&
                        (n = ::read(peer_, bytes, std::min(sizeof bytes, most))) > 0;) {
            received_.insert(received_.end(), bytes, bytes + n);
            most -= static_cast<std::size_t>(n);
        }
        return received_;
    }

    // Ends this connection: a close that says so, or a reset.
    void end_connection(bool reset)
    {
        if (reset) {
            const linger now{1, 0};
            setsockopt(peer_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        } else {
            shutdown(peer_, SHUT_RDWR);
        }
        close(peer_);
        peer_ = -1;
        earlier_.push_back(received_);
        received_.clear();
    }

    // What each connection ended so far received.
    const std::vector<Bytes>& earlier() const { return earlier_; }

    void stop_listening()
    {
        close(listener_);
        listener_ = -1;
    }
    void listen_again() { listen_on(0, port_); }

private:
    void listen_on(int receive_buffer, int port)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (receive_buffer > 0) {
            setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 4) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }

    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
    Bytes received_;
    std::vector<Bytes> earlier_;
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

// file: on a FIFO that is full: the same message, nothing of the command
// until the reader comes back, then the command whole, once.
TEST_F(Delivery, AFileThatIsAFullFifoGetsTheCommandWholeOnceItIsRead)
{
    Fifo printer((dir / "capture.fifo").string());
    ASSERT_TRUE(printer.usable()) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", "file:" + printer.path()}});
    printer.fill_leaving(0);
    press("C", "Color Menu");
    message_after("R");
    message_after(" ");
    EXPECT_EQ(hex(printer.printed()), hex({}));
    message_gone_after(" ");
    EXPECT_TRUE(term->wait_until([&] { return printer.printed().size() >= RED.size(); }));
    term->send("G");
    EXPECT_TRUE(term->wait_until([&] { return printer.printed().size() >= 6; }));
    EXPECT_EQ(hex(printer.printed()), hex(joined({RED, GREEN})));
}

// A print server that accepts and never reads, with the smallest receive
// buffer. Beeper commands (one byte, no chime) typed in batches fill what
// the server's kernel takes, until the port is busy and the message shows.
// Once the kernel has taken what was stuck in the program's socket, a key
// at the message sends the command, and Red after it. When the server
// reads at last, nothing is missing, and Red is there whole, once, last.
TEST_F(Delivery, APrintServerThatNeverReadsLosesNoCommandAndFreezesNoKey)
{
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
    ASSERT_TRUE(told) << "4000 beepers and the port never busy";
    EXPECT_TRUE(term->screen_contains(NOT_READY));

    ASSERT_TRUE(term->wait_until([&] { return server.held_by_the_program() == 0; }))
        << "the server's kernel never took the bytes stuck behind its closed window";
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

// A server that takes one byte and then closes or resets: the program
// connects afresh (a new job) before the next command, and the message
// shows while no server listens. The next command arrives whole on the
// new connection: never the tail of one before it.
struct DropCase {
    const char* name;
    bool reset;
};

class ServerDrops : public Delivery, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ServerDrops, TheNextCommandGoesWholeOnANewConnection)
{
    PrintServer server;
    ASSERT_NE(server.port(), 0) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", server.setting()}});
    press("C", "Color Menu");
    term->send("R");
    ASSERT_TRUE(term->wait_until([&] { return server.read(1).size() == 1; }));
    server.end_connection(GetParam().reset);
    server.stop_listening();

    message_after("G");
    server.listen_again();
    message_gone_after(" ");
    EXPECT_TRUE(term->wait_until([&] { return server.read().size() >= GREEN.size(); })) << hex(server.read());
    EXPECT_EQ(hex(server.read()), hex(GREEN));
    ASSERT_EQ(server.earlier().size(), 1u);
    EXPECT_EQ(hex(server.earlier()[0]), hex({0x1B}));
}

INSTANTIATE_TEST_SUITE_P(AfterOneByte, ServerDrops,
                         ::testing::Values(DropCase{"Closes", false}, DropCase{"Resets", true}),
                         [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
