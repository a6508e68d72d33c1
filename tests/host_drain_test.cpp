// Dropping what the user typed ahead when the program ends, up to the
// terminal's answer to a cursor query, on a pseudo-terminal pair.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/host/process/signals.h"

namespace {

using namespace std::chrono_literals;

// Plays the terminal on the master end of a pseudo-terminal while host::drain_input works on the
// slave end, which the handover uses for both input and output. Each test queues bytes with
// type(), drains, then checks that nothing is left to read.
class DrainTest : public ::testing::Test {
protected:
    int master = -1;
    int slave = -1;
    host::Handover handover;

    void SetUp() override
    {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios raw{};
        tcgetattr(slave, &raw);
        // Without raw mode the slave would hold back "typed ahead" until a newline, and echo would
        // mix typed bytes into what the master reads.
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        handover.in = slave;
        handover.out = slave;
    }
    void TearDown() override
    {
        close(master);
        close(slave);
    }

    void type(const std::string& bytes)
    {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Waits until the bytes are readable on the slave, so a drain cannot run before they
        // arrive.
        pollfd pfd{slave, POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    }

    bool input_left() const
    {
        pollfd pfd{slave, POLLIN, 0};
        return poll(&pfd, 1, 0) == 1;
    }

    std::string sent_to_terminal() const
    {
        char bytes[64];
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, 5000) != 1) {
            return {};
        }
        const ssize_t n = read(master, bytes, sizeof bytes);
        return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : std::string{};
    }
};

TEST_F(DrainTest, WithoutACursorQueryWhatWasTypedIsDropped)
{
    type("typed ahead");
    host::drain_input(handover, 1000);
    EXPECT_FALSE(input_left());
}

TEST_F(DrainTest, AsksForTheCursorAndReadsUpToTheAnswer)
{
    handover.cursor_query = "\x1b[6n";
    // The arrow key's ESC [ A starts like the answer but lacks its closing R, so it counts as
    // typed input.
    type("abc\x1b[A\x1b[12;40R");
    const auto start = std::chrono::steady_clock::now();
    host::drain_input(handover, 60'000);
    // Far below the bound: the answer ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(sent_to_terminal(), "\x1b[6n");
    EXPECT_FALSE(input_left());
}

TEST_F(DrainTest, ATerminalThatDoesNotAnswerIsWaitedForOnlyUpToTheBound)
{
    handover.cursor_query = "\x1b[6n";
    // The answer stops short of its R, so only the 50 ms bound can end the wait.
    type("abc\x1b[12;40");
    host::drain_input(handover, 50);
    EXPECT_FALSE(input_left());
}

}  // namespace
