// The command port over a scripted stream: what a stream that takes all,
// stalls, takes part, refuses or cannot reset does to a command, what the
// status after it says, and what each stream ends up holding.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/printer/printer_link.h"
#include "platform/host/printer/printer_status.h"

namespace {

using namespace std::chrono_literals;

constexpr ssize_t ALL = 1000;  // takes whatever it is given

std::string hex(unsigned byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", byte);
    return text;
}

// What the scripted stream does and what it saw. Each close begins a new
// stream, so streams holds what each connection or opening received.
struct LinkLog {
    std::deque<ssize_t> takes;  // each write's answer in turn: a count, or -1
    ssize_t then = ALL;         // the answer once takes has run out
    bool reset_works = true;
    uint8_t readiness = 0x90;
    std::vector<std::string> streams{""};
    int resets = 0;
    int readiness_looks = 0;
    std::vector<std::string> events;  // "reset", "write", "close", in order
    // A stream that answers for what it took (a print job): its answer
    // comes this long after the first write (none: at once), and says
    // taken or refused.
    std::optional<std::chrono::milliseconds> answer_in;
    bool answer = true;
    std::optional<std::chrono::steady_clock::time_point> answer_at;
};

class ScriptedLink final : public host::PrinterLink {
public:
    explicit ScriptedLink(LinkLog& log) : log_(log) {}

    uint8_t readiness() override
    {
        ++log_.readiness_looks;
        return log_.readiness;
    }

    bool reset() override
    {
        log_.events.push_back("reset");
        ++log_.resets;
        return log_.reset_works;
    }

    ssize_t write(std::span<const uint8_t> bytes) override
    {
        log_.events.push_back("write");
        ssize_t answer = log_.then;
        if (!log_.takes.empty()) {
            answer = log_.takes.front();
            log_.takes.pop_front();
        }
        if (answer < 0) {
            return -1;
        }
        if (log_.answer_in && !log_.answer_at) {
            log_.answer_at = std::chrono::steady_clock::now() + *log_.answer_in;
        }
        const auto taken = std::min<std::size_t>(static_cast<std::size_t>(answer), bytes.size());
        log_.streams.back().append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        return static_cast<ssize_t>(taken);
    }

    // A stream that takes nothing would have poll(2) wait its bound out.
    bool wait_writable(std::chrono::milliseconds bound) override
    {
        std::this_thread::sleep_for(std::min(bound, std::chrono::milliseconds(5)));
        return false;
    }

    void close() override
    {
        log_.events.push_back("close");
        log_.streams.emplace_back();
    }

    std::optional<bool> taken(std::chrono::milliseconds bound) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (log_.answer_at && now < *log_.answer_at) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(bound, *log_.answer_at - now));
            if (std::chrono::steady_clock::now() < *log_.answer_at) {
                return std::nullopt;
            }
        }
        log_.answer_at.reset();
        return log_.answer;
    }

private:
    LinkLog& log_;
};

class CommandPort : public ::testing::Test {
protected:
    CommandPort()
    {
        options.look_bound = 40ms;
        options.tail_bound = 150ms;
    }

    void open() { port = host::make_command_port(std::make_unique<ScriptedLink>(log), options); }

    void print(const std::string& bytes)
    {
        for (char c : bytes) {
            EXPECT_EQ(hex(port->print(static_cast<uint8_t>(c))), "90h") << "held, not written";
        }
    }

    host::PrinterPortOptions options;
    LinkLog log;
    std::unique_ptr<host::PrinterPort> port;
};

// One command through a stream that behaves as the case says, then the
// status reads that follow it, each after its pause.
struct Look {
    std::chrono::milliseconds pause;
    const char* status;
};

struct FaultCase {
    const char* name;
    bool initialise;
    std::deque<ssize_t> takes;
    ssize_t then;
    bool reset_works;
    std::vector<Look> looks;
    std::vector<std::string> streams;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class StreamFault : public CommandPort, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StreamFault, TheStatusAfterTheCommandSaysHowItWent)
{
    const FaultCase& c = GetParam();
    log.takes = c.takes;
    log.then = c.then;
    log.reset_works = c.reset_works;
    open();
    if (c.initialise) {
        EXPECT_EQ(hex(port->initialise()), "90h");
    }
    print("\x1B" "r\x01");
    EXPECT_TRUE(log.events.empty()) << "nothing is written before the status is read";

    for (const Look& look : c.looks) {
        std::this_thread::sleep_for(look.pause);
        EXPECT_EQ(hex(port->status()), look.status);
    }
    EXPECT_EQ(log.streams, c.streams);
}

// After every failure one more look reads not ready (the same status), and
// then the stream's own readiness (90h here) answers.
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamFault,
    ::testing::Values(
        FaultCase{"TakesItWhole", false, {}, ALL, true, {{0ms, "90h"}, {0ms, "90h"}}, {"\x1B" "r\x01"}},
        FaultCase{"InitialisedFirst", true, {}, ALL, true, {{0ms, "90h"}}, {"\x1B" "r\x01"}},
        FaultCase{"StallsAndTakesNothing", false, {}, 0, true,
                  {{0ms, "91h"}, {0ms, "91h"}, {0ms, "90h"}}, {""}},
        FaultCase{"TakesPartThenTheRestWithinTheTailBound", false, {2}, 0, true,
                  {{0ms, "11h"}, {0ms, "11h"}}, {"\x1B" "r"}},
        FaultCase{"TakesPartAndNeverTheRest", false, {2}, 0, true,
                  {{0ms, "11h"}, {200ms, "91h"}, {0ms, "91h"}, {0ms, "90h"}}, {"\x1B" "r", ""}},
        FaultCase{"RefusesAtOnce", false, {-1}, ALL, true, {{0ms, "98h"}, {0ms, "98h"}, {0ms, "90h"}}, {"", ""}},
        FaultCase{"RefusesAfterPart", false, {1, -1}, ALL, true,
                  {{0ms, "98h"}, {0ms, "98h"}, {0ms, "90h"}}, {"\x1B", ""}},
        FaultCase{"CannotBeReset", true, {}, ALL, false, {{0ms, "09h"}, {0ms, "09h"}, {0ms, "90h"}}, {"", ""}},
        FaultCase{"TakesOneByteAtATime", false, {1, 1, 1}, 0, true, {{0ms, "90h"}}, {"\x1B" "r\x01"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandPort, ATailThatFollowsLateCompletesTheCommandOnItsStream)
{
    log.takes = {2, 0};
    log.then = 0;
    open();
    print("\x1B" "r\x01");
    EXPECT_EQ(hex(port->status()), "11h");
    log.then = ALL;  // the printer reads again
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(log.streams, std::vector<std::string>{"\x1B" "r\x01"});
}

// The next command never starts on a stream that holds a fragment: it goes
// on a fresh one, whole.
TEST_F(CommandPort, AfterAFragmentTheNextCommandGoesOnAFreshStream)
{
    log.takes = {2};
    log.then = 0;
    open();
    print("\x1B" "r\x01");
    EXPECT_EQ(hex(port->status()), "11h");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(hex(port->status()), "91h");
    log.then = ALL;
    EXPECT_EQ(hex(port->status()), "91h");
    EXPECT_EQ(hex(port->status()), "90h");
    print("\x1B" "r\x01");
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(log.streams, (std::vector<std::string>{"\x1B" "r", "\x1B" "r\x01"}));
}

// The look after the bytes waits for a stream that takes nothing for its
// bound, not for the tail's.
TEST_F(CommandPort, AStalledCommandIsReportedWithinTheLook)
{
    options.look_bound = 100ms;
    options.tail_bound = 5s;
    log.then = 0;
    open();
    print("\x1B" "@");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hex(port->status()), "91h");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s);
}

// A wait of the program sends the held command; the status read after it
// reports how that went, and only then asks the stream again.
TEST_F(CommandPort, DeliverSendsTheHeldCommandAndTheNextStatusReportsIt)
{
    open();
    print("\x0C");
    port->deliver();
    EXPECT_EQ(log.streams, std::vector<std::string>{"\x0C"});
    log.readiness = 0x10;
    EXPECT_EQ(hex(port->status()), "90h") << "how the held command went";
    EXPECT_EQ(hex(port->status()), "10h") << "then the stream's readiness";

    log.takes = {-1};
    print("\x0C");
    port->deliver();
    port->deliver();  // nothing left to send
    EXPECT_EQ(hex(port->status()), "98h");
    EXPECT_EQ(hex(port->status()), "98h");
    EXPECT_EQ(hex(port->status()), "10h");
    EXPECT_EQ(log.events, (std::vector<std::string>{"write", "write", "close"}));
}

// Nothing held: a status read is the stream's readiness, nothing written.
TEST_F(CommandPort, WithNothingHeldTheStatusIsTheStreamsReadiness)
{
    open();
    for (uint8_t readiness : {0x90, 0x10, 0x09, 0x30}) {
        log.readiness = readiness;
        EXPECT_EQ(port->status(), readiness);
    }
    port->deliver();
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(log.readiness_looks, 4);
}

// An initialisation begins a command: one held before it goes out first,
// on its own, and the reset comes just before the bytes it belongs to.
TEST_F(CommandPort, AnInitialisationStartsTheNextCommand)
{
    open();
    print("A");
    port->initialise();
    print("\x1B" "@");
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(log.events, (std::vector<std::string>{"write", "reset", "write"}));
    EXPECT_EQ(log.streams, std::vector<std::string>{"A\x1B" "@"});
}

// A stream that answers for a command it took whole (a print job): the
// status waits for the answer as for a tail, looks again while it is late
// and never writes the command again.
struct AnswerCase {
    const char* name;
    std::chrono::milliseconds answer_in;
    bool answer;
    std::vector<Look> looks;
    std::vector<std::string> events;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class StreamAnswer : public CommandPort, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(StreamAnswer, TheStatusAfterTheCommandWaitsForIt)
{
    const AnswerCase& c = GetParam();
    log.answer_in = c.answer_in;
    log.answer = c.answer;
    options.tail_bound = 1s;
    open();
    print("\x1B" "r\x01");
    for (const Look& look : c.looks) {
        std::this_thread::sleep_for(look.pause);
        EXPECT_EQ(hex(port->status()), look.status);
    }
    EXPECT_EQ(log.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamAnswer,
    ::testing::Values(
        AnswerCase{"WithinTheLook", 5ms, true, {{0ms, "90h"}, {0ms, "90h"}}, {"write"}},
        AnswerCase{"AfterTheLook", 300ms, true, {{0ms, "11h"}, {0ms, "11h"}, {300ms, "90h"}, {0ms, "90h"}}, {"write"}},
        AnswerCase{"RefusedAfterTheLook", 300ms, false, {{0ms, "11h"}, {300ms, "98h"}, {0ms, "98h"}, {0ms, "90h"}},
                   {"write", "close"}},
        AnswerCase{"NotByTheTailBound", 10s, true, {{0ms, "11h"}, {1100ms, "91h"}, {0ms, "91h"}, {0ms, "90h"}},
                   {"write", "close"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
