// The built program and printers that are not files: a device that is not
// there (the pop-up, a key to look again, Ctrl-C found by DOS, the device
// coming along as a FIFO with a reader) and a raw print server. Faults of
// printers that are there are in e2e_delivery_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/e2e_program.h"
#include "support/print_server.h"

namespace {

using namespace e2e;


// ---------------------------------------------------------------------------
// A printer that is not there: the pop-up, a key to look again, and the
// printer coming along (a FIFO with a reader, at the path that was missing).

class NotReady : public Quorvelle {
protected:
    std::string device() const { return (dir / "lp").string(); }

    void SetUp() override
    {
        Quorvelle::SetUp();
        start(launch({{"QUORVELLE_PRINTER", device()}}));
        wait_for_main_screen();
    }

    void wait_for_bells(int count)
    {
        ASSERT_TRUE(term->wait_until([&] { return term->bells() >= count; }))
            << "bells " << term->bells() << ", wanted " << count << ": " << term->describe_end();
    }

    void expect_pop_up() const
    {
        const auto message = term->find_text(NOT_READY);
        ASSERT_TRUE(message) << term->screen_text();
        const auto [row, col] = *message;
        EXPECT_TRUE(term->row_text(row - 1).find("[ Error ]") != std::string::npos) << term->screen_text();
        EXPECT_TRUE(shows(term->cell(row, col + 1), U'M', 0x4E)) << describe(term->cell(row, col + 1));
    }
};

TEST_F(NotReady, ThePopUpShowsAndEachKeyLooksAgainUntilThePrinterIsThere)
{
    press("I", NOT_READY);
    wait_for_bells(1);
    expect_pop_up();

    term->send(" ");
    wait_for_bells(2);  // shown again, for the printer is still missing
    expect_pop_up();

    ASSERT_EQ(mkfifo(device().c_str(), 0600), 0) << std::strerror(errno);
    const int reader = open(device().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    term->send(" ");
    Bytes got;
    EXPECT_TRUE(term->wait_until([&] {
        uint8_t bytes[16];
        for (ssize_t n; (n = read(reader, bytes, sizeof bytes)) > 0;) {
            got.insert(got.end(), bytes, bytes + n);
        }
        return got.size() >= 2;
    })) << "got " << hex(got);
    close(reader);
    EXPECT_EQ(hex(got), hex({0x1B, 0x40}));
    EXPECT_TRUE(term->wait_until([&] { return !term->screen_contains(NOT_READY); })) << term->screen_text();
    EXPECT_EQ(term->bells(), 2);
    wait_for_bar("re-Initialize ");
}

// Any other key at the pop-up looks at the printer again.
TEST_F(NotReady, AKeyAtThePopUpLooksAgain)
{
    press("I", NOT_READY);
    wait_for_bells(1);
    term->send(" ");
    wait_for_bells(2);
    expect_pop_up();
    EXPECT_FALSE(term->exited()) << term->describe_end();
}

// DOS looks for Ctrl-C while the pop-up drops the keys typed ahead of it
// and waits for its key: one found there ends the program as the
// terminal's interrupt would.
struct CtrlCCase {
    const char* name;
    bool at_the_pop_up;  // typed once it shows, or ahead of it with the I
    const char* typed;
};

void PrintTo(const CtrlCCase& c, std::ostream* out) { *out << c.name; }

class CtrlCFoundByDos : public NotReady, public ::testing::WithParamInterface<CtrlCCase> {};

TEST_P(CtrlCFoundByDos, EndsWithStatus130AndGivesTheTerminalBack)
{
    const CtrlCCase& c = GetParam();
    if (c.at_the_pop_up) {
        press("I", NOT_READY);
        wait_for_bells(1);
    }
    term->send(c.typed);
    expect_exit_status(128 + SIGINT);
    // Why the printer was not ready is told after the screen is given
    // back, in the printer's own terms, on the rows under the earlier output.
    const std::string said = term->row_text(1) + term->row_text(2);
    EXPECT_EQ(said.find("quorvelle: the printer was not ready: " + device() + " does not exist"), 0u)
        << term->screen_text();
    expect_given_back(3);
}

INSTANTIATE_TEST_SUITE_P(
    NotReadyPopUp, CtrlCFoundByDos,
    ::testing::Values(CtrlCCase{"TypedAheadOfThePopUp", false, "I\x03"},
                      CtrlCCase{"AtThePopUp", true, "\x03"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A raw print server on this machine.

TEST_F(Quorvelle, APrintServerGetsTheBytes)
{
    PrintServer server;
    ASSERT_NE(server.port(), 0) << std::strerror(errno);
    start_at_main_screen({{"QUORVELLE_PRINTER", server.setting()}});
    press("C", "Color Menu");
    term->send("G");
    EXPECT_TRUE(term->wait_until([&] { return server.read().size() >= 3; })) << hex(server.read());
    EXPECT_EQ(hex(server.read()), hex({0x1B, 0x72, 0x06}));
    EXPECT_FALSE(term->screen_contains(NOT_READY));
}

}  // namespace
