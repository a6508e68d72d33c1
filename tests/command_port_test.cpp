// The command port over a scripted stream: what a stream that takes all,
// stalls, takes part, refuses, cannot reset, keeps part of a cut command
// or has a command still on its way does to it, what the status after it
// says, and what each stream ends up holding.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/printer/printer_link.h"
#include "platform/host/printer/printer_status.h"
#include "support/hex_text.h"

namespace {

using namespace std::chrono_literals;

constexpr ssize_t ALL = 1000;  // takes whatever it is given

using test_support::hex;

// What the scripted stream does and what it saw. Each close begins a new
// stream, so streams holds what each connection or opening received.
struct LinkLog {
    std::deque<ssize_t> takes;  // each write's answer in turn: a count, or -1
    ssize_t then = ALL;         // the answer once takes has run out
    bool reset_works = true;
    uint8_t readiness = 0x90;
    // What a cut says the printer has (nullopt: the whole command again),
    // whether the rest may take however long, and what each look at a
    // command's progress finds (then: arrived).
    std::optional<std::size_t> keeps;
    bool waits = false;
    std::deque<host::PrinterLink::Progress> progress;
    bool says_writable = false;  // poll(2) says it can take more, at once
    std::vector<std::string> streams{""};
    int resets = 0;
    int readiness_looks = 0;
    std::vector<std::string> events;  // "reset", "write", "close", in order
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
        const auto taken = std::min<std::size_t>(static_cast<std::size_t>(answer), bytes.size());
        log_.streams.back().append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        return static_cast<ssize_t>(taken);
    }

    // A stream that takes nothing would have poll(2) wait its bound out.
    bool wait_writable(std::chrono::milliseconds bound) override
    {
        if (log_.says_writable) {
            return true;
        }
        std::this_thread::sleep_for(std::min(bound, std::chrono::milliseconds(5)));
        return false;
    }

    void close() override
    {
        log_.events.push_back("close");
        log_.streams.emplace_back();
    }

    Progress progress(std::chrono::milliseconds) override
    {
        if (log_.progress.empty()) {
            return Progress::arrived;
        }
        const Progress answer = log_.progress.front();
        log_.progress.pop_front();
        return answer;
    }

    // Every cut ends the stream; the next write is on a new one.
    std::optional<std::size_t> cut(std::size_t taken) override
    {
        log_.events.push_back("cut " + std::to_string(taken));
        close();
        return log_.keeps;
    }

    bool waits_for_the_rest() const override { return log_.waits; }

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

using Progress = host::PrinterLink::Progress;

struct FaultCase {
    const char* name;
    bool initialise;
    std::deque<ssize_t> takes;
    ssize_t then;
    bool reset_works;
    std::vector<Look> looks;
    std::vector<std::string> streams;
    std::optional<std::size_t> keeps = std::nullopt;
    bool waits = false;
    std::deque<Progress> progress = {};
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class StreamFault : public CommandPort, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StreamFault, TheStatusAfterTheCommandSaysHowItWent)
{
    const FaultCase& c = GetParam();
    log.takes = c.takes;
    log.then = c.then;
    log.reset_works = c.reset_works;
    log.keeps = c.keeps;
    log.waits = c.waits;
    log.progress = c.progress;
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
        FaultCase{"RefusesAtOnce", false, {-1}, ALL, true, {{0ms, "99h"}, {0ms, "99h"}, {0ms, "90h"}}, {"", ""}},
        FaultCase{"RefusesAfterPart", false, {1, -1}, ALL, true,
                  {{0ms, "99h"}, {0ms, "99h"}, {0ms, "90h"}}, {"\x1B", ""}},
        FaultCase{"CannotBeReset", true, {}, ALL, false, {{0ms, "09h"}, {0ms, "09h"}, {0ms, "90h"}}, {"", ""}},
        FaultCase{"TakesOneByteAtATime", false, {1, 1, 1}, 0, true, {{0ms, "90h"}}, {"\x1B" "r\x01"}},
        // A link that keeps what its stream took: the rest, and only the
        // rest, follows on the next stream.
        FaultCase{"RefusesAfterPartAndKeepsIt", false, {2, -1}, ALL, true, {{0ms, "11h"}, {0ms, "90h"}},
                  {"\x1B" "r", "\x01"}, 2},
        FaultCase{"RefusesAfterPartAndKeepsSomeOfIt", false, {2, -1}, ALL, true, {{0ms, "11h"}, {0ms, "90h"}},
                  {"\x1B" "r", "r\x01"}, 1},
        FaultCase{"RefusesAfterPartAndKeepsNone", false, {2, -1}, ALL, true,
                  {{0ms, "99h"}, {0ms, "99h"}, {0ms, "90h"}}, {"\x1B" "r", ""}, 0},
        FaultCase{"NeverTheRestAndKeepsThePart", false, {2}, 0, true,
                  {{0ms, "11h"}, {200ms, "11h"}, {0ms, "11h"}}, {"\x1B" "r", ""}, 2},
        // A stream whose printer waits for the rest has no tail bound.
        FaultCase{"WaitsForTheRestPastTheTailBound", false, {2}, 0, true,
                  {{0ms, "11h"}, {200ms, "11h"}, {0ms, "11h"}}, {"\x1B" "r"}, std::nullopt, true},
        // Taken whole, not there yet: still going until it has arrived.
        FaultCase{"OnItsWayThenArrived", false, {}, ALL, true, {{0ms, "11h"}, {0ms, "11h"}, {0ms, "90h"}},
                  {"\x1B" "r\x01"}, std::nullopt, false, {Progress::on_its_way, Progress::on_its_way}},
        FaultCase{"OnItsWayPastTheTailBound", false, {}, ALL, true,
                  {{0ms, "11h"}, {200ms, "91h"}, {0ms, "91h"}, {0ms, "90h"}}, {"\x1B" "r\x01", ""},
                  std::nullopt, false, {Progress::on_its_way, Progress::on_its_way}},
        FaultCase{"StoppedShortOfTheFarEnd", false, {}, ALL, true, {{0ms, "99h"}, {0ms, "99h"}, {0ms, "90h"}},
                  {"\x1B" "r\x01", ""}, std::nullopt, false, {Progress::stopped}}),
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

// The rest of a cut command waits for the next stream to be ready: no
// write while readiness says not ready, and the tail bound starts afresh
// on the new stream.
TEST_F(CommandPort, TheRestOfACutCommandWaitsForTheNextStreamToBeReady)
{
    log.takes = {2, -1};
    log.keeps = 2;
    open();
    print("\x1B" "r\x01");
    EXPECT_EQ(hex(port->status()), "11h");
    log.readiness = 0x09;
    EXPECT_EQ(hex(port->status()), "11h");
    EXPECT_EQ(hex(port->status()), "11h");
    EXPECT_EQ(log.events, (std::vector<std::string>{"write", "write", "cut 2", "close"}));
    std::this_thread::sleep_for(200ms);
    log.readiness = 0x90;
    log.keeps.reset();  // a second cut would send the whole command again
    log.takes = {0};
    log.then = 0;
    EXPECT_EQ(hex(port->status()), "11h") << "a fresh tail bound on the new stream";
    log.then = ALL;
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(log.streams, (std::vector<std::string>{"\x1B" "r", "\x01"}));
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

std::chrono::nanoseconds thread_cpu_time()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A stream that says it can take more and then takes nothing (the lp
// driver's poll says yes to a printer that is off line): the look pauses
// between its writes instead of spending its whole bound on the
// processor. The margin lies far below a spin and far above the pauses.
TEST_F(CommandPort, ALookAtAStreamThatTakesNothingSleepsBetweenWrites)
{
    options.look_bound = 600ms;
    log.says_writable = true;
    log.then = 0;
    open();
    print("\x1B" "@");
    const auto wall_start = std::chrono::steady_clock::now();
    const auto cpu_start = thread_cpu_time();
    EXPECT_EQ(hex(port->status()), "91h");
    const auto cpu = thread_cpu_time() - cpu_start;
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    EXPECT_GE(wall, 600ms);
    EXPECT_LT(cpu, 60ms) << std::chrono::duration_cast<std::chrono::microseconds>(cpu).count()
                         << " us of processor time in "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() << " ms";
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
    EXPECT_EQ(hex(port->status()), "99h");
    EXPECT_EQ(hex(port->status()), "99h");
    EXPECT_EQ(hex(port->status()), "10h");
    EXPECT_EQ(log.events, (std::vector<std::string>{"write", "write", "cut 0", "close"}));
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

}  // namespace
