// The printer port, the readiness check, the tone, the chime and the tick
// count, on the scripted PC.
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "printer/commands.h"
#include "printer/printer_port.h"
#include "support/chime.h"
#include "support/scripted_pc.h"

namespace {

using Calls = std::vector<fake::PrinterCall>;
using Writes = std::vector<fake::PortWrite>;

constexpr char NOT_READY[] = " Make sure printer is ON and ON LINE! ";
constexpr fake::PrinterCall STATUS_READ{0x02, 0x00, 0};

// A scripted PC on which a loop that reads no key cannot run away: past a
// limit, a tick wait or a printer call ends the script as the keyboard
// does when it runs out of keys. It also notes the speaker port during
// each tick wait, so that a test sees whether a tone sounds while it waits.
class BoundedPc : public fake::FakePc {
public:
    using FakePc::FakePc;

    static constexpr int TICK_LIMIT = 100000;
    static constexpr std::size_t CALL_LIMIT = 1000;
    std::vector<uint8_t> port61_during_waits;

    void wait_tick() override
    {
        if (tick_waits >= TICK_LIMIT) {
            throw fake::ScriptEnded("tick waits run on");
        }
        port61_during_waits.push_back(port61);
        FakePc::wait_tick();
    }

    void interrupt(uint8_t number, pc::Regs& regs) override
    {
        if (number == 0x17 && printer_calls.size() >= CALL_LIMIT) {
            throw fake::ScriptEnded("printer calls run on");
        }
        FakePc::interrupt(number, regs);
    }
};

class PrinterPort : public ::testing::Test {
protected:
    explicit PrinterPort(int cols = 80) : pc(25, cols)
    {
        video_info = VideoInfo{};
        window_system = WindowSystem{};
    }
    void SetUp() override { vid_init(); }

    int status_reads() const
    {
        int reads = 0;
        for (const fake::PrinterCall& call : pc.printer_calls) {
            reads += call == STATUS_READ;
        }
        return reads;
    }

    bool screen_shows(const char* text) const
    {
        const int cols = pc.screen.cols();
        for (int row = 0; row < pc.screen.rows(); ++row) {
            if (pc.text_at(row, 0, cols).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    BoundedPc pc;
};

// Too narrow for the not-ready message: the pop-up cannot be shown.
class NarrowScreen : public PrinterPort {
protected:
    NarrowScreen() : PrinterPort(40) {}
};

Writes tone_writes(uint16_t divisor, uint8_t port61)
{
    return {{0x43, 0xB6},
            {0x42, static_cast<uint8_t>(divisor & 0xFF)},
            {0x42, static_cast<uint8_t>(divisor >> 8)},
            {0x61, static_cast<uint8_t>(port61 | 0x03)},
            {0x61, port61}};
}

TEST_F(PrinterPort, EachOperationIsOneServiceCallOnTheFirstPort)
{
    pc.printer_statuses = {0xD0};
    prn_send_byte(0x1B);
    prn_init_port();
    EXPECT_EQ(prn_read_status(), 0xD0u);
    EXPECT_EQ(pc.printer_calls, (Calls{{0x00, 0x1B, 0}, {0x01, 0x00, 0}, STATUS_READ}));
}

TEST_F(PrinterPort, ReadyAtOnceShowsNothing)
{
    const std::vector<uint8_t> before = pc.store_copy();
    pc.printer_statuses = {0x90};
    pc.idle_printer_status = 0x10;

    EXPECT_NO_THROW(prn_wait_ready());

    EXPECT_EQ(pc.printer_calls, Calls{STATUS_READ});
    EXPECT_EQ(pc.key_reads, 0);
    EXPECT_EQ(pc.bells, 0);
    EXPECT_EQ(pc.store_copy(), before);
}

class NotReady : public PrinterPort, public ::testing::WithParamInterface<uint8_t> {};

// Only exactly 90h is ready: acknowledge, busy, paper out, I/O error and
// time-out each bring the pop-up, and the status is read again only after
// the user has pressed a key in it.
TEST_P(NotReady, AsksUntilTheStatusIsExactlyReady)
{
    const std::vector<uint8_t> before = pc.store_copy();
    pc.printer_statuses = {GetParam(), 0x90};
    pc.idle_printer_status = 0x10;
    pc.press(KEY_ENTER);
    bool shown = false;
    int reads_during_popup = 0;
    pc.on_key_wait = [&] {
        shown = screen_shows(NOT_READY);
        reads_during_popup = status_reads();
    };

    EXPECT_NO_THROW(prn_wait_ready());

    EXPECT_TRUE(shown);
    EXPECT_EQ(reads_during_popup, 1);
    EXPECT_EQ(status_reads(), 2);
    EXPECT_EQ(pc.bells, 1);
    EXPECT_EQ(pc.store_copy(), before);
}

INSTANTIATE_TEST_SUITE_P(Statuses, NotReady, ::testing::Values(0xD0, 0x10, 0x30, 0x18, 0x01));

TEST_F(PrinterPort, ShowsAFreshPopupForEachNotReadyStatus)
{
    pc.printer_statuses = {0x10, 0x30, 0xD0, 0x90};
    pc.idle_printer_status = 0x10;
    pc.press({KEY_ENTER, KEY_ESC, KEY_UP});
    std::vector<int> reads_at_waits;
    pc.on_key_wait = [&] {
        EXPECT_TRUE(screen_shows(NOT_READY));
        reads_at_waits.push_back(status_reads());
    };

    EXPECT_NO_THROW(prn_wait_ready());

    EXPECT_EQ(reads_at_waits, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(status_reads(), 4);
    EXPECT_EQ(pc.keys_left(), 0u);
}

// Without the pop-up nothing waits for a key: the status is read again
// after a tick's pause, until the printer is ready.
void expect_ready_without_popup(BoundedPc& pc)
{
    pc.printer_statuses = {0x10, 0x10, 0x90};
    pc.idle_printer_status = 0x10;

    EXPECT_NO_THROW(prn_wait_ready());

    EXPECT_EQ(pc.printer_calls, (Calls{STATUS_READ, STATUS_READ, STATUS_READ}));
    EXPECT_EQ(pc.key_reads, 0);
    EXPECT_EQ(pc.tick_waits, 2);
}

TEST_F(NarrowScreen, ReadinessLoopEndsWithoutThePopup) { expect_ready_without_popup(pc); }

TEST_F(PrinterPort, ReadinessLoopEndsWhenThePopupFindsNoMemory)
{
    pc.fail_allocations_from(1);
    expect_ready_without_popup(pc);
}

// ---- Delivery: the status after a command's bytes decides

struct DeliveryCase {
    const char* name;
    std::vector<uint8_t> after;  // the statuses from the one after the bytes on
    int sent;                    // how often the command goes out
    int popups;
};

void PrintTo(const DeliveryCase& c, std::ostream* out) { *out << c.name; }

class Delivery : public PrinterPort, public ::testing::WithParamInterface<DeliveryCase> {};

// Only a time-out after the bytes says they were not taken: that command
// is sent again, whole, once the printer is ready; one still going out is
// looked at again after the message and never sent twice; an I/O error
// alone is a fault with the bytes taken, never a reason to send again;
// and the pop-up tells the user whenever a look says not ready.
TEST_P(Delivery, SendsTheCommandAgainOnlyWhenItWasNotTaken)
{
    const DeliveryCase& c = GetParam();
    pc.printer_statuses = {0x90};
    pc.printer_statuses.insert(pc.printer_statuses.end(), c.after.begin(), c.after.end());
    pc.idle_printer_status = 0x10;
    for (int i = 0; i < c.popups; ++i) {
        pc.press(KEY_ENTER);
    }
    int popups = 0;
    pc.on_key_wait = [&] { popups += screen_shows(NOT_READY); };
    const uint8_t command[] = {0x1B, 0x72, 0x01};

    EXPECT_NO_THROW(prn_send_command(command, false));

    std::vector<uint8_t> expected;
    for (int i = 0; i < c.sent; ++i) {
        expected.insert(expected.end(), std::begin(command), std::end(command));
    }
    EXPECT_EQ(pc.printed(), expected);
    EXPECT_EQ(popups, c.popups);
    EXPECT_EQ(pc.keys_left(), 0u);
    EXPECT_TRUE(pc.printer_statuses.empty()) << "every scripted status was read";
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, Delivery,
    ::testing::Values(DeliveryCase{"SentWhole", {0x90}, 1, 0},
                      DeliveryCase{"SentToABusyPrinter", {0x10}, 1, 0},
                      DeliveryCase{"NotTaken", {0x91, 0x91, 0x90, 0x90}, 2, 1},
                      DeliveryCase{"Refused", {0x99, 0x99, 0x90, 0x90}, 2, 1},
                      DeliveryCase{"TakenByAPrinterWithAFault", {0x98}, 1, 0},
                      DeliveryCase{"TakenAsThePaperRanOut", {0x38}, 1, 0},
                      DeliveryCase{"PrinterGone", {0x09, 0x09, 0x90, 0x90}, 2, 1},
                      DeliveryCase{"TimeOutWithPaperOut", {0xB1, 0x30, 0x90, 0x90}, 2, 1},
                      DeliveryCase{"StillSendingThenSent", {0x11, 0x11, 0x90}, 1, 2},
                      DeliveryCase{"StillSendingThenGivenUp", {0x11, 0x91, 0x91, 0x90, 0x90}, 2, 2},
                      DeliveryCase{"FailsTwice", {0x91, 0x91, 0x90, 0x99, 0x99, 0x90, 0x90}, 3, 2},
                      DeliveryCase{"TimeOutTheNextLookDoesNotRepeat", {0x91, 0x90, 0x90}, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The chime confirms only a command that went out: none sounds while the
// message is up, one sounds after the command has gone out the second time.
TEST_F(PrinterPort, NoChimeUntilTheCommandHasGoneOut)
{
    pc.printer_statuses = {0x90, 0x99, 0x99, 0x90, 0x90};
    pc.press(KEY_ENTER);
    std::vector<std::size_t> port_writes_at_popups;
    pc.on_key_wait = [&] { port_writes_at_popups.push_back(pc.port_writes.size()); };

    EXPECT_NO_THROW(cmd_color_red());

    EXPECT_EQ(port_writes_at_popups, std::vector<std::size_t>{0});
    EXPECT_EQ(pc.port_writes, chime_writes());
    EXPECT_EQ(pc.printed(), (std::vector<uint8_t>{0x1B, 0x72, 0x01, 0x1B, 0x72, 0x01}));
}

// Printers as a BIOS reports them, through whole menu commands: what the
// printer gets, how many chimes confirm it, and how many bytes had been
// printed at each not-ready message.
struct SeamCase {
    const char* name;
    std::vector<void (*)()> commands;
    std::vector<uint8_t> statuses;  // from the first readiness check on
    int keys;
    std::vector<uint8_t> printed;
    int chimes;
    std::vector<std::size_t> printed_at_popups;
};

void PrintTo(const SeamCase& c, std::ostream* out) { *out << c.name; }

class Seam : public PrinterPort, public ::testing::WithParamInterface<SeamCase> {};

TEST_P(Seam, OnlyATimeOutSendsACommandAgain)
{
    const SeamCase& c = GetParam();
    pc.printer_statuses.assign(c.statuses.begin(), c.statuses.end());
    pc.idle_printer_status = 0x10;
    for (int i = 0; i < c.keys; ++i) {
        pc.press(KEY_ENTER);
    }
    std::vector<std::size_t> printed_at_popups;
    pc.on_key_wait = [&] {
        EXPECT_TRUE(screen_shows(NOT_READY));
        printed_at_popups.push_back(pc.printed().size());
    };

    for (void (*command)() : c.commands) {
        EXPECT_NO_THROW(command());
    }

    EXPECT_EQ(pc.printed(), c.printed);
    const std::vector<fake::PortWrite> one_chime = chime_writes();
    EXPECT_EQ(pc.port_writes.size(), one_chime.size() * static_cast<std::size_t>(c.chimes));
    EXPECT_EQ(printed_at_popups, c.printed_at_popups);
    EXPECT_EQ(pc.keys_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Printers, Seam,
    ::testing::Values(
        // The paper runs out while the page feeds: the form feed was taken
        // and is confirmed; the next command is held by the message.
        SeamCase{"PaperOutAfterAFormFeed", {cmd_form_feed, cmd_line_feed}, {0x90, 0x18, 0x18, 0x90, 0x90}, 1,
                 {0x0C, 0x0A}, 2, {1}},
        // A printer that reports an error after each byte it takes gets one
        // line feed, not one after another without a key.
        SeamCase{"ErrorAfterEveryByte", {cmd_line_feed}, {0x90, 0x98, 0x90, 0x98, 0x90, 0x98, 0x90, 0x98}, 0,
                 {0x0A}, 1, {}},
        // A time-out: not taken, sent again once the message has had a key.
        SeamCase{"TimeOut", {cmd_line_feed}, {0x90, 0x91, 0x91, 0x90, 0x90}, 1, {0x0A, 0x0A}, 1, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The initialisation belongs to the command: each attempt starts with it.
TEST_F(PrinterPort, EachAttemptStartsWithThePortsInitialisation)
{
    pc.printer_statuses = {0x90, 0x91, 0x91, 0x90, 0x90};
    pc.press(KEY_ENTER);

    EXPECT_NO_THROW(cmd_reinitialize());

    const fake::PrinterCall init{0x01, 0x00, 0};
    const fake::PrinterCall esc{0x00, 0x1B, 0};
    const fake::PrinterCall at{0x00, 0x40, 0};
    EXPECT_EQ(pc.printer_calls, (Calls{STATUS_READ, init, esc, at, STATUS_READ, STATUS_READ, STATUS_READ, init,
                                       esc, at, STATUS_READ}));
}

// Without the pop-up, a command still going out is looked at again after
// a tick's pause, as the readiness loop does.
TEST_F(NarrowScreen, StillSendingIsLookedAtAgainAfterATick)
{
    pc.printer_statuses = {0x90, 0x11, 0x11, 0x90};
    const uint8_t command[] = {0x0C};

    EXPECT_NO_THROW(prn_send_command(command, false));

    EXPECT_EQ(pc.printed(), std::vector<uint8_t>{0x0C});
    EXPECT_EQ(pc.tick_waits, 2);
    EXPECT_EQ(pc.key_reads, 0);
}

struct ToneCase {
    uint16_t divisor;
    uint8_t port61;
};

class Tone : public PrinterPort, public ::testing::WithParamInterface<ToneCase> {};

// The divisor goes out low byte first; the speaker sounds during the wait
// and port 61h ends exactly as it was, its other bits untouched.
TEST_P(Tone, SoundsForItsTicksAndRestoresTheSpeakerPort)
{
    const ToneCase tone = GetParam();
    pc.port61 = tone.port61;

    prn_tone(tone.divisor, 3);

    EXPECT_EQ(pc.port_writes, tone_writes(tone.divisor, tone.port61));
    EXPECT_EQ(pc.port61_during_waits, std::vector<uint8_t>(3, tone.port61 | 0x03));
    EXPECT_EQ(pc.port61, tone.port61);
    EXPECT_EQ(pc.ticks, 3u);
}

INSTANTIATE_TEST_SUITE_P(Divisors, Tone,
                         ::testing::Values(ToneCase{700, 0x30}, ToneCase{0x1234, 0x4D}, ToneCase{500, 0xFF},
                                           ToneCase{0xFF01, 0x00}));

TEST_F(PrinterPort, ChimeRisesInFiveOneTickTones)
{
    prn_chime();

    Writes expected;
    for (const uint16_t divisor : {0x2BC, 0x28A, 0x258, 0x226, 0x1F4}) {
        const Writes tone = tone_writes(divisor, 0x30);
        expected.insert(expected.end(), tone.begin(), tone.end());
    }
    EXPECT_EQ(pc.port_writes, expected);
    EXPECT_EQ(pc.port61_during_waits, std::vector<uint8_t>(5, 0x33));
    EXPECT_EQ(pc.ticks, 5u);
    EXPECT_EQ(pc.port61, 0x30);
}

TEST_F(PrinterPort, TickCountIsReadWithInterruptsOff)
{
    pc.ticks = 0x0012ABCD;
    EXPECT_EQ(prn_read_ticks(), 0x0012ABCDu);
    EXPECT_EQ(pc.unguarded_tick_reads, 0);
    EXPECT_TRUE(pc.interrupts_enabled);
}

struct WaitCase {
    const char* name;
    uint32_t start;
    uint16_t ticks;
    uint32_t end;
};

class TickWait : public PrinterPort, public ::testing::WithParamInterface<WaitCase> {};

// The scripted clock moves one tick per wait, so the waits count the ticks.
TEST_P(TickWait, EndsAfterExactlyItsTicks)
{
    const WaitCase wait = GetParam();
    pc.ticks = wait.start;

    EXPECT_NO_THROW(prn_wait_ticks(wait.ticks));

    EXPECT_EQ(pc.ticks, wait.end);
    EXPECT_EQ(pc.tick_waits, wait.ticks);
    EXPECT_EQ(pc.unguarded_tick_reads, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, TickWait,
    ::testing::Values(WaitCase{"None", 100, 0, 100}, WaitCase{"One", 100, 1, 101},
                      WaitCase{"CarryIntoHighWord", 0xFFFE, 4, 0x10002},
                      WaitCase{"AcrossMidnight", pc::TICKS_PER_DAY - 2, 5, 3},
                      WaitCase{"EndingAtMidnight", pc::TICKS_PER_DAY - 1, 1, 0},
                      WaitCase{"LongestFromLastTickOfDay", pc::TICKS_PER_DAY - 1, 0xFFFF, 0xFFFE}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
