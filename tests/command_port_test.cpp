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

using Arrival = host::PrinterLink::Arrival;
using Stream = host::PrinterLink::Stream;

// What the scripted stream does and what it saw. Each close begins a new
// stream, so streams holds what each connection or opening received.
struct LinkLog {
    std::deque<ssize_t> takes;  // each write's answer in turn: a count, or -1
    ssize_t then = ALL;         // the answer once takes has run out
    bool reset_works = true;
    uint8_t readiness = 0x90;
    // The facts the stream reports: its kind, its opening, whether the
    // rest may take however long, and what each look at arrival finds
    // (then: everything arrived).
    Stream kind = Stream::new_at_each_opening;
    unsigned opening = 0;
    bool waits = false;
    std::deque<Arrival> arrivals;
    bool says_writable = false;  // poll(2) says it can take more, at once
    std::vector<std::string> streams{""};
    int resets = 0;
    int readiness_looks = 0;
    std::vector<std::string> events;  // "reset", "write", "close", in order
    std::string cause;                // why readiness reads not ready
};

class ScriptedLink final : public host::PrinterLink {
public:
    explicit ScriptedLink(LinkLog& log) : log_(log) {}

    Stream stream() const override { return log_.kind; }
    unsigned opening() const override { return log_.opening; }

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

    Arrival arrival(std::size_t written, std::chrono::milliseconds bound) override
    {
        if (log_.arrivals.empty()) {
            return {};
        }
        Arrival answer = log_.arrivals.front();
        log_.arrivals.pop_front();
        answer.unconfirmed = std::min(answer.unconfirmed, written);
        if (answer.unconfirmed > 0 && !answer.ended) {
            std::this_thread::sleep_for(std::min(bound, std::chrono::milliseconds(5)));
        }
        return answer;
    }

    bool waits_for_the_rest() const override { return log_.waits; }

    std::string not_ready_cause() const override { return log_.cause; }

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
    Stream kind = Stream::new_at_each_opening;
    std::deque<Arrival> arrivals = {};
    bool waits = false;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class StreamFault : public CommandPort, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StreamFault, TheStatusAfterTheCommandSaysHowItWent)
{
    const FaultCase& c = GetParam();
    log.takes = c.takes;
    log.then = c.then;
    log.reset_works = c.reset_works;
    log.kind = c.kind;
    log.arrivals = c.arrivals;
    log.waits = c.waits;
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

constexpr Stream GOES_ON = Stream::goes_on;

// After every failure one more look reads not ready (the same status), and
// then the stream's own readiness (90h here) answers. Each case is the
// facts a stream reports; the rule is the port's: what is known to have
// arrived on a stream that goes on stays, and the rest follows; anything
// else goes again whole.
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
        // A stream that goes on keeps what arrived: the rest, and only the
        // rest, follows on the next opening.
        FaultCase{"GoesOnRefusedAfterPartAllOfItArrived", false, {2, -1}, ALL, true, {{0ms, "11h"}, {0ms, "90h"}},
                  {"\x1B" "r", "\x01"}, GOES_ON},
        FaultCase{"GoesOnRefusedAfterPartSomeOfItArrived", false, {2, -1}, ALL, true, {{0ms, "11h"}, {0ms, "90h"}},
                  {"\x1B" "r", "r\x01"}, GOES_ON, {{1, false}}},
        FaultCase{"GoesOnRefusedAfterPartNoneOfItArrived", false, {2, -1}, ALL, true,
                  {{0ms, "99h"}, {0ms, "99h"}, {0ms, "90h"}}, {"\x1B" "r", ""}, GOES_ON, {{2, false}}},
        FaultCase{"GoesOnNeverTheRestPastTheTailBound", false, {2}, 0, true,
                  {{0ms, "11h"}, {200ms, "11h"}, {0ms, "11h"}}, {"\x1B" "r", ""}, GOES_ON},
        // A stream whose printer waits for the rest is never given up.
        FaultCase{"WaitsForTheRestPastTheTailBound", false, {2}, 0, true,
                  {{0ms, "11h"}, {200ms, "11h"}, {0ms, "11h"}}, {"\x1B" "r"}, GOES_ON, {}, true},
        // Taken whole, not known to have arrived: still going until it has.
        FaultCase{"UnconfirmedThenArrived", false, {}, ALL, true, {{0ms, "11h"}, {0ms, "11h"}, {0ms, "90h"}},
                  {"\x1B" "r\x01"}, Stream::new_at_each_opening, {{3, false}, {3, false}}},
        FaultCase{"UnconfirmedPastTheTailBound", false, {}, ALL, true,
                  {{0ms, "11h"}, {200ms, "91h"}, {0ms, "91h"}, {0ms, "90h"}}, {"\x1B" "r\x01", ""},
                  Stream::new_at_each_opening, {{3, false}, {3, false}}},
        // A print server stalled past the tail bound: its unacknowledged
        // tail goes once on the next connection, never the whole command.
        FaultCase{"GoesOnUnconfirmedTailPastTheTailBound", false, {}, ALL, true,
                  {{0ms, "11h"}, {200ms, "11h"}, {0ms, "90h"}, {0ms, "90h"}}, {"\x1B" "r\x01", "\x01"}, GOES_ON,
                  {{1, false}, {1, false}}},
        FaultCase{"EndedShortOfTheFarEnd", false, {}, ALL, true, {{0ms, "99h"}, {0ms, "99h"}, {0ms, "90h"}},
                  {"\x1B" "r\x01", ""}, Stream::new_at_each_opening, {{3, true}}},
        FaultCase{"GoesOnEndedWithPartArrived", false, {}, ALL, true, {{0ms, "11h"}, {0ms, "90h"}},
                  {"\x1B" "r\x01", "\x01"}, GOES_ON, {{1, true}}},
        // A connection dropped before the server read anything: whole again.
        FaultCase{"GoesOnEndedWithNothingArrived", false, {}, ALL, true, {{0ms, "99h"}, {0ms, "99h"}, {0ms, "90h"}},
                  {"\x1B" "r\x01", ""}, GOES_ON, {{3, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rest of a cut command goes only to the printer that has its start:
// an opening where the printer started afresh (a device plugged in again)
// gets the whole command, once, after the not-ready message.
TEST_F(CommandPort, TheRestGoesOnlyToTheOpeningThatHasTheStart)
{
    log.kind = GOES_ON;
    log.takes = {2, -1};
    open();
    print("\x1B" "r\x01");
    EXPECT_EQ(hex(port->status()), "11h");
    ++log.opening;
    EXPECT_EQ(hex(port->status()), "99h");
    EXPECT_EQ(hex(port->status()), "99h");
    EXPECT_EQ(hex(port->status()), "90h");
    print("\x1B" "r\x01");
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(log.streams, (std::vector<std::string>{"\x1B" "r", "\x1B" "r\x01"}));
}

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
    log.kind = GOES_ON;
    log.takes = {2, -1};
    open();
    print("\x1B" "r\x01");
    EXPECT_EQ(hex(port->status()), "11h");
    log.readiness = 0x09;
    EXPECT_EQ(hex(port->status()), "11h");
    EXPECT_EQ(hex(port->status()), "11h");
    EXPECT_EQ(log.events, (std::vector<std::string>{"write", "write", "close"}));
    std::this_thread::sleep_for(200ms);
    log.readiness = 0x90;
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

// The end of the run: a command still on its way on a stream that goes on
// is waited for on its stream up to its deadline, said on standard error,
// and named if it did not arrive; Ctrl-C gives it up at once.
TEST_F(CommandPort, AtTheEndACommandOnItsWayIsWaitedForAndNamedIfItMissed)
{
    struct Case {
        const char* name;
        std::deque<Arrival> arrivals;
        bool stop;
        std::vector<std::string> said;
    };
    const std::string waiting = "quorvelle: waiting up to 1 s for the printer to take a setting (Ctrl-C stops)";
    const Case cases[] = {
        {"arrives while waiting", {{3, false}, {3, false}}, false, {waiting}},
        {"never arrives", std::deque<Arrival>(400, Arrival{3, false}), false,
         {waiting, "quorvelle: the setting 1B 72 01 was not printed: the printer did not take it"}},
        {"Ctrl-C", std::deque<Arrival>(400, Arrival{3, false}), true,
         {waiting, "quorvelle: the setting 1B 72 01 was not printed: Ctrl-C gave it up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log = LinkLog{};
        log.kind = GOES_ON;
        log.arrivals = c.arrivals;
        log.arrivals.push_front({3, false});
        options.tail_bound = 800ms;
        open();
        print("\x1B" "r\x01");
        EXPECT_EQ(hex(port->status()), "11h");
        std::vector<std::string> said;
        const auto start = std::chrono::steady_clock::now();
        port->finish([&](const std::string& line) { said.push_back(line); },
                     [&]() -> const char* { return c.stop ? "Ctrl-C" : nullptr; });
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(said, c.said);
        EXPECT_LT(took, c.stop ? 300ms : 1800ms) << "within what it announced, plus 1 s";
        EXPECT_EQ(log.streams.front(), "\x1B" "r\x01");
        EXPECT_EQ(std::count(log.events.begin(), log.events.end(), "write"), 1) << "never sent again";
    }
    // A stream that is new at each opening (a print job) follows its own.
    log = LinkLog{};
    log.arrivals = {{3, false}};
    open();
    print("\x1B" "r\x01");
    EXPECT_EQ(hex(port->status()), "11h");
    std::vector<std::string> said;
    port->finish([&](const std::string& line) { said.push_back(line); }, []() -> const char* { return nullptr; });
    EXPECT_TRUE(said.empty());
}

// Why the printer read not ready is kept for the end of the run, in the
// stream's own words, until a command goes out.
TEST_F(CommandPort, TheNotReadyCauseLastsUntilACommandGoesOut)
{
    open();
    log.readiness = 0x09;
    log.cause = "the print server 192.0.2.7:9100 did not answer";
    EXPECT_EQ(hex(port->status()), "09h");
    log.readiness = 0x90;
    log.cause.clear();
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(port->not_ready_cause(), "the print server 192.0.2.7:9100 did not answer") << "ready is not gone out";
    print("\x0C");
    EXPECT_EQ(hex(port->status()), "90h");
    EXPECT_EQ(port->not_ready_cause(), "");
}

}  // namespace
