// The host PC's BIOS and DOS answers, on a scripted console in place of the
// terminal: the display it reports, keys through the BIOS and through DOS
// (Ctrl-C included), console output, the printer, ports (the chime as the
// terminal's bell), vectors, the heap, the tick count, COMSPEC and the
// interpreter.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "platform/host/bios_clock.h"
#include "platform/host/host_pc.h"
#include "platform/host/process/shell.h"
#include "platform/host/sound/tone_sink.h"
#include "printer/printer_port.h"
#include "screen/video.h"

namespace {

// Thrown by ScriptedConsole::end_by_break in place of ending the process. A [[noreturn]] function
// may still leave by an exception, so a test can expect the end of the program with EXPECT_THROW
// and carry on.
struct EndedByBreak {};

using host::DecodedKey;

class ScriptedConsole : public host::Console {
public:
    std::deque<DecodedKey> typed_ahead;  // in the terminal's input already
    std::deque<DecodedKey> pressed;      // each comes while the program waits
    int presents = 0;
    // The value of presents when the latest wait_key began to look for its key, so a test can tell
    // a screen shown before the key from one shown after it.
    int presents_before_key = 0;
    int bells = 0;
    std::vector<std::string> interpreters;
    int interpreter_status = 0;

    // 'p' for each present, 'b' for each bell, in order.
    std::string events;

    void present(const pc::TextMode&) override
    {
        ++presents;
        events += 'p';
    }
    void bell() override
    {
        ++bells;
        events += 'b';
    }
    std::optional<DecodedKey> poll_key() override { return take(typed_ahead); }
    DecodedKey wait_key(const pc::TextMode& screen) override
    {
        present(screen);
        presents_before_key = presents;
        if (auto key = take(typed_ahead)) {
            return *key;
        }
        if (auto key = take(pressed)) {
            return *key;
        }
        throw std::logic_error("the program waits for a key and the script has none left");
    }
    // Each wait with a bound: nothing typed within it while quiet_waits
    // lasts.
    std::vector<std::chrono::milliseconds> bounded_waits;
    int quiet_waits = 0;
    std::optional<DecodedKey> wait_key_for(const pc::TextMode& screen, std::chrono::milliseconds bound) override
    {
        bounded_waits.push_back(bound);
        if (quiet_waits > 0) {
            --quiet_waits;
            present(screen);
            return std::nullopt;
        }
        return wait_key(screen);
    }
    int run_interpreter(const char* path, const pc::TextMode& screen) override
    {
        present(screen);
        interpreters.emplace_back(path);
        return interpreter_status;
    }
    [[noreturn]] void end_by_break() override { throw EndedByBreak{}; }
    int suspends = 0;
    void suspend() override { ++suspends; }

private:
    static std::optional<DecodedKey> take(std::deque<DecodedKey>& keys)
    {
        if (keys.empty()) {
            return std::nullopt;
        }
        // Copied, not bound by reference, because pop_front destroys the element.
        const DecodedKey key = keys.front();
        keys.pop_front();
        return key;
    }
};

// Kept apart from LoggedPrinter because the machine owns the port; the test reads the log here
// without reaching into the machine. A call is a letter with its byte: 'p' print, 'i' initialise,
// 's' status, 'd' deliver, with 0 where there is no byte. The three calls that return a status all
// answer with the same one.
struct PrinterLog {
    std::vector<std::pair<char, uint8_t>> calls;
    uint8_t status = 0x90;
    std::deque<std::chrono::milliseconds> dues;  // what due() answers, one each; then nothing
};

class LoggedPrinter : public host::PrinterPort {
public:
    explicit LoggedPrinter(PrinterLog& log) : log_(log) {}
    uint8_t print(uint8_t byte) override { return logged('p', byte); }
    uint8_t initialise() override { return logged('i', 0); }
    uint8_t status() override { return logged('s', 0); }
    void deliver() override { log_.calls.emplace_back('d', 0); }
    // Each call uses up one scripted answer, so how often the machine asks matters. A const method
    // may do this because log_ is a reference, and constness does not reach the object it refers
    // to. The question itself is not logged.
    std::optional<std::chrono::milliseconds> due() const override
    {
        if (log_.dues.empty()) {
            return std::nullopt;
        }
        const auto due = log_.dues.front();
        log_.dues.pop_front();
        return due;
    }

private:
    uint8_t logged(char call, uint8_t byte)
    {
        log_.calls.emplace_back(call, byte);
        return log_.status;
    }
    PrinterLog& log_;
};

struct SpeakerLog {
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    uint8_t port61 = 0x30;
};

class LoggedSpeaker : public host::Speaker {
public:
    explicit LoggedSpeaker(SpeakerLog& log) : log_(log) {}
    void port_out(uint16_t port, uint8_t value) override { log_.writes.emplace_back(port, value); }
    // The 0x00 for other ports differs from the 0xFF the tests expect of a port nobody serves, so
    // a read sent here by mistake shows.
    uint8_t port_in(uint16_t port) override { return port == 0x61 ? log_.port61 : 0x00; }

private:
    SpeakerLog& log_;
};

class HostPcTest : public ::testing::Test {
protected:
    ScriptedConsole console;
    PrinterLog printer;
    SpeakerLog speaker;
    // The two halves differ, 0x0012 and 0x3456, so a swap of the high and low words cannot pass
    // unnoticed.
    uint32_t ticks = 0x0012'3456;
    int tick_waits = 0;
    // Declared last and so destroyed first: its devices refer to the logs and the tick count
    // above, and it was given the console by reference.
    std::unique_ptr<host::HostPc> machine;

    // SetUp calls this once, and a test may call it again for the other display. The assignment to
    // machine destroys the previous one, so the new pointer has to be installed straight after it.
    // video_info is a global of the screen layer and is cleared so that no earlier test's findings
    // remain in it.
    void start(bool monochrome = false)
    {
        host::Devices devices;
        devices.printer = std::make_unique<LoggedPrinter>(printer);
        devices.speaker = std::make_unique<LoggedSpeaker>(speaker);
        devices.ticks = [this] { return ticks; };
        // Moves the count on by one instead of sleeping, so code that waits for the tick to change
        // gets its change without real time passing.
        devices.wait_tick = [this] {
            ++tick_waits;
            ++ticks;
        };
        machine = std::make_unique<host::HostPc>(console, std::move(devices), monochrome);
        pc::install(machine.get());
        video_info = VideoInfo{};
    }

    void SetUp() override { start(); }
    // Runs before the fixture's members are destroyed, so the installed pointer never outlives the
    // machine.
    void TearDown() override { pc::install(nullptr); }

    // The function number is the high byte of ax and its argument the low byte: 0x0B00 is function
    // 0Bh with AL 0. The service changes regs in place, and the changed copy is the result.
    static pc::Regs call(uint8_t number, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0)
    {
        pc::Regs regs;
        regs.ax = ax;
        regs.bx = bx;
        regs.cx = cx;
        regs.dx = dx;
        pc::int86(number, regs);
        return regs;
    }
    // 0xFF means a character waits and 0x00 that none does. This look also checks for a typed
    // Ctrl-C, so it can throw EndedByBreak.
    static uint8_t dos_status() { return call(0x21, 0x0B00).al(); }
    // Waits when nothing is there, and gives one byte at a time: a key without a character takes
    // two calls.
    static uint8_t dos_read() { return call(0x21, 0x0700).al(); }
};

// ---------------------------------------------------------------------------
// The display

struct DisplayCase {
    bool monochrome;
    uint8_t display_code;
    // Bits 4 and 5 of the equipment word: 2 is a colour display with 80 columns, 3 a monochrome
    // one.
    uint8_t equipment_video;
    uint16_t segment;
    uint16_t other_segment;
    int adapter;
};

TEST_F(HostPcTest, ReportsAColourOrMonochromeVga)
{
    const DisplayCase cases[] = {
        {false, 0x08, 2, 0xB800, 0xB000, ADAPTER_VGA_COLOR},
        {true, 0x07, 3, 0xB000, 0xB800, ADAPTER_VGA_MONO},
    };
    for (const DisplayCase& c : cases) {
        start(c.monochrome);
        const pc::Regs dcc = call(0x10, 0x1A00);
        EXPECT_EQ(dcc.al(), 0x1A);
        EXPECT_EQ(dcc.bl(), c.display_code);
        // For a colour display the field alone is 0x20, and 0x20 >> 4 is 2; the mask drops the two
        // bits above it.
        EXPECT_EQ((call(0x11, 0).al() >> 4) & 0x03, c.equipment_video);
        // A character and an attribute byte for each cell make 26 x 80 x 2 = 4160 bytes, one row
        // more than the 25 that the screen layer counts.
        EXPECT_EQ(pc::video_memory(c.segment).size(), 26u * 80u * 2u);
        EXPECT_TRUE(pc::video_memory(c.other_segment).empty());

        // The screen layer finds the same.
        EXPECT_EQ(vid_init(), c.adapter);
        EXPECT_EQ(video_info.video_seg, c.segment);
        EXPECT_EQ(video_info.rows, 25);
        EXPECT_EQ(video_info.cols, 80);
        EXPECT_EQ(video_info.mono, c.monochrome ? 1 : 0);
    }
}

TEST_F(HostPcTest, NoMultitaskerAndNoEgaQueryNeeded)
{
    // CX and DX do not form a date DOS can set: the year would be 0x4445, or 17477. AL 0xFF is the
    // plain refusal, which tells the caller that no multitasker took the call.
    EXPECT_EQ(call(0x21, 0x2B01, 0, 0x4445, 0x5351).al(), 0xFF);
    // BX comes back as it was sent, which is how the caller sees that the query was not answered.
    EXPECT_EQ(call(0x10, 0x1200, 0x0010).bx, 0x0010);
    EXPECT_EQ(pc::inportb(0x3BA), 0xFF);
}

TEST_F(HostPcTest, CursorAndScrollServicesWorkOnTheStore)
{
    machine->screen().put(3, 3, 'x', 0x1E);
    // AL 0 clears the whole window instead of scrolling it by lines. The window runs from row 0,
    // column 0 to row 0x18 (24), column 0x4F (79), and BH gives the attribute 0x0A for the blanked
    // cells.
    call(0x10, 0x0600, 0x0A00, 0x0000, 0x184F);
    EXPECT_EQ(machine->screen().char_at(3, 3), ' ');
    EXPECT_EQ(machine->screen().attr_at(3, 3), 0x0A);
    // DH is the row and DL the column: 0x0512 is row 5, column 18.
    call(0x10, 0x0200, 0, 0, 0x0512);
    // Bit 5 of CH (0x20) hides the cursor; function 03h must give the same CH back.
    call(0x10, 0x0100, 0, 0x2000);
    const pc::Regs where = call(0x10, 0x0300);
    EXPECT_EQ(where.dx, 0x0512);
    EXPECT_EQ(where.ch(), 0x20);
    EXPECT_TRUE(machine->screen().cursor_hidden());
}

TEST_F(HostPcTest, TheBiosDataAreaHasTheScreenSizeAndTheTickCount)
{
    EXPECT_EQ(pc::peekb(pc::BIOS_DATA_SEG, pc::BDA_COLUMNS), 80);
    EXPECT_EQ(pc::peekb(pc::BIOS_DATA_SEG, pc::BDA_ROWS_MINUS_1), 24);
    EXPECT_EQ(pc::peekw(pc::BIOS_DATA_SEG, pc::BDA_TICKS_LOW), 0x3456);
    EXPECT_EQ(pc::peekw(pc::BIOS_DATA_SEG, pc::BDA_TICKS_HIGH), 0x0012);
}

// A carry from the low word into the high word between the two reads must
// not tear the count: with interrupts off it holds still.
TEST_F(HostPcTest, WithInterruptsOffTheTickCountHoldsStill)
{
    // One tick before the carry. A torn read would join the old low word 0xFFFF to the new high
    // word 0x0002 and give 0x0002FFFF, which is 65535 ticks ahead of the true count.
    ticks = 0x0001'FFFF;
    pc::disable();
    const uint16_t low = pc::peekw(pc::BIOS_DATA_SEG, pc::BDA_TICKS_LOW);
    // The clock itself moves on; only what the program reads through the BIOS data area is held.
    ticks = 0x0002'0000;
    const uint16_t high = pc::peekw(pc::BIOS_DATA_SEG, pc::BDA_TICKS_HIGH);
    pc::enable();
    EXPECT_EQ(low, 0xFFFF);
    EXPECT_EQ(high, 0x0001);
    EXPECT_EQ(pc::peekw(pc::BIOS_DATA_SEG, pc::BDA_TICKS_HIGH), 0x0002) << "running again once they are on";
}

TEST_F(HostPcTest, ATickWaitShowsTheScreenThenSleeps)
{
    pc::wait_tick();
    EXPECT_EQ(console.presents, 1);
    EXPECT_EQ(tick_waits, 1);
    // The low byte was 0x56 and the one wait added 1.
    EXPECT_EQ(pc::peekb(pc::BIOS_DATA_SEG, pc::BDA_TICKS_LOW), 0x57);
}

// This clock runs only while the calling thread is on a processor, so time spent asleep adds
// almost nothing to it.
std::chrono::nanoseconds thread_cpu_time()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The chime's tick waits on the host's own clock sleep: its five tones
// last at least four ticks (220 ms), which a wait that spun would spend on
// the processor; sleeping, they cost a few wake-ups. The margin lies far
// above the one and far below the other.
TEST(HostTickWait, TheChimeSleepsThroughItsTicks)
{
    ScriptedConsole console;
    // The real clock, not the fixture's counter. It is declared before the machine because the
    // machine's devices call it by reference.
    const host::BiosClock clock;
    host::Devices devices;
    devices.ticks = [&clock] { return clock.ticks(); };
    devices.wait_tick = [&clock] { clock.wait_tick(); };
    host::HostPc machine(console, std::move(devices), false);
    pc::install(&machine);

    // The wall clock is read first here and last below, so its span encloses the processor time it
    // is compared with.
    const auto wall_start = std::chrono::steady_clock::now();
    const auto cpu_start = thread_cpu_time();
    prn_chime();
    const auto cpu = thread_cpu_time() - cpu_start;
    const auto wall = std::chrono::steady_clock::now() - wall_start;
    // The machine is a local, so it must be uninstalled before it goes out of scope.
    pc::install(nullptr);

    EXPECT_GE(wall, std::chrono::milliseconds(215)) << "four ticks at least";
    EXPECT_LT(cpu, std::chrono::milliseconds(25))
        << std::chrono::duration_cast<std::chrono::microseconds>(cpu).count() << " us of processor time in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() << " ms";
}

// Where the chime sounds as the terminal's bell, each chime rings it once,
// through the console, so that it goes out with the screen at the chime's
// first tick wait; a later command's chime rings again.
TEST(HostBell, EachChimeRingsTheTerminalsBellOnceWithTheScreen)
{
    ScriptedConsole console;
    uint32_t ticks = 0;
    host::Devices devices;
    devices.ticks = [&ticks] { return ticks; };
    devices.wait_tick = [&ticks] { ++ticks; };
    devices.speaker = host::make_speaker(
        host::make_bell_tone([&console] { console.bell(); }, [&ticks] { return int64_t{ticks} * 55; }));
    host::HostPc machine(console, std::move(devices), false);
    pc::install(&machine);
    prn_chime();
    EXPECT_EQ(console.events, "bppppp");
    pc::wait_tick();  // the next command comes after a key at least
    prn_chime();
    pc::install(nullptr);
    EXPECT_EQ(console.events, "bppppppbppppp");
}

// ---------------------------------------------------------------------------
// Keys

TEST_F(HostPcTest, TheBiosKeyReadShowsTheScreenFirstAndReturnsTheKeyUnchanged)
{
    // The high byte is the scan code and the low byte the character. 0x4800 has no character, and
    // 0x0000, Ctrl-Break, has neither.
    console.pressed = {0x4800, 0x2E03, 0x0000};
    EXPECT_EQ(kbd_get_key(), 0x4800);
    EXPECT_EQ(console.presents_before_key, 1);
    // Ctrl-C and Ctrl-Break are keys like any other here.
    EXPECT_EQ(kbd_get_key(), 0x2E03);
    EXPECT_EQ(kbd_get_key(), 0x0000);
}

TEST_F(HostPcTest, DosReadsAKeyWithoutACharacterAsTwoBytes)
{
    // 0x4800 has character 0, so DOS gives 0x00 and then the scan code 0x48. 0x011B has the
    // character 0x1B and takes a single read.
    console.typed_ahead = {0x4800, 0x011B};
    EXPECT_EQ(dos_status(), 0xFF);
    EXPECT_EQ(dos_read(), 0x00);
    EXPECT_EQ(dos_status(), 0xFF);  // the scan code still waits
    EXPECT_EQ(dos_read(), 0x48);
    EXPECT_EQ(dos_status(), 0xFF);
    EXPECT_EQ(dos_read(), 0x1B);
    EXPECT_EQ(dos_status(), 0x00);
}

TEST_F(HostPcTest, AKeyDosSawWaitingIsTheNextBiosKey)
{
    // The status call takes the key out of this queue through poll_key, so the machine has to hold
    // it for the next read; otherwise 0x3062 would come first and this key would be lost.
    console.typed_ahead = {0x1E61};
    console.pressed = {0x3062};
    EXPECT_EQ(dos_status(), 0xFF);
    EXPECT_EQ(kbd_get_key(), 0x1E61);
    EXPECT_EQ(kbd_get_key(), 0x3062);
}

TEST_F(HostPcTest, TheFlushDropsWhatWasTypedAheadAndWaitsForANewKey)
{
    console.typed_ahead = {0x1E61, 0x4800, 0x011B};
    // The answer is the character, so 0x5000 gives 0x00. Its scan code 0x50 must not turn up as
    // the answer to the second call below.
    console.pressed = {0x5000};
    EXPECT_EQ(kbd_flush_and_wait(), 0x00);
    console.typed_ahead = {0x1E61};
    console.pressed = {0x011B};
    EXPECT_EQ(kbd_flush_and_wait(), 0x1B);
    // The answer came from the key pressed during the wait, not from anything typed ahead.
    EXPECT_TRUE(console.pressed.empty());
}

// DOS checks when it looks at its input (0Bh); function 07h reads
// without a check, as DOS's does, so the number dialog's Ctrl-C is a
// character there.
TEST_F(HostPcTest, CtrlCFoundByDosEndsTheProgram)
{
    // An ordinary key comes first, so the flush has to get past it before it meets the Ctrl-C.
    console.typed_ahead = {0x1E61, 0x2E03};
    EXPECT_THROW(kbd_flush_and_wait(), EndedByBreak);

    // The exception cut the flush short, so whatever it left is removed and the read below has to
    // wait for its key.
    console.typed_ahead.clear();
    console.pressed = {0x2E03};
    EXPECT_EQ(dos_read(), 0x03);
}

// ---------------------------------------------------------------------------
// Pasted text: characters on DOS standard input, never keys pressed

TEST_F(HostPcTest, TheBiosReadPassesOverPastedText)
{
    // A true second field marks the key as pasted; a bare number is a key really typed.
    console.typed_ahead = {{0x2E63, true}, {0x1C0D, true}};
    // A pasted key that arrives during the wait is passed over too, so the read goes on until
    // 0x3062.
    console.pressed = {{0x1E61, true}, 0x3062};
    EXPECT_EQ(kbd_get_key(), 0x3062);
}

TEST_F(HostPcTest, DosReadsPastedTextAsTheKeysThatTypeIt)
{
    // Pasted and typed keys are mixed and must come out in their order: the low byte of 0x0231 is
    // 0x31, '1', and that of 0x0332 is '2'.
    console.pressed = {{0x0231, true}, 0x0332, {0x1C0D, true}, {0x4800, true}};
    EXPECT_EQ(kbd_get_char(), '1');
    EXPECT_EQ(kbd_get_char(), '2');
    EXPECT_EQ(kbd_get_char(), 0x0D);
    EXPECT_EQ(kbd_get_char(), 0x00) << "a key without a character, its scan code read with it";
    EXPECT_EQ(dos_status(), 0x00);
}

TEST_F(HostPcTest, APastedCtrlCEndsNothing)
{
    console.typed_ahead = {{0x2E03, true}};
    // The same key typed would throw EndedByBreak at this call.
    EXPECT_EQ(dos_status(), 0xFF);
    EXPECT_EQ(dos_read(), 0x03);
    // The wait after the flush does not take pasted text as its new key, so the Esc that follows
    // is the answer.
    console.pressed = {{0x2E03, true}, 0x011B};
    EXPECT_EQ(kbd_flush_and_wait(), 0x1B);
}

// The wait after the flush is still DOS looking at the keyboard.
TEST_F(HostPcTest, CtrlCAtTheWaitAfterTheFlushEndsTheProgram)
{
    console.typed_ahead = {0x1E61};
    console.pressed = {0x2E03};
    EXPECT_THROW(kbd_flush_and_wait(), EndedByBreak);
}

TEST_F(HostPcTest, CtrlCReadThroughTheBiosAloneIsAnOrdinaryKey)
{
    // The first and last keys are the same Ctrl-C, read through the BIOS before and after a flush.
    // The 'a' ends the wait after the flush, and the check for Ctrl-C that went with it must end
    // there as well.
    console.pressed = {0x2E03, 0x1E61, 0x2E03};
    EXPECT_EQ(kbd_get_key(), 0x2E03);
    EXPECT_EQ(kbd_flush_and_wait(), 'a');
    EXPECT_EQ(kbd_get_key(), 0x2E03) << "the wait after a flush ended with its key";
}

// Ctrl-Z typed is no key: wherever the program reads one (the BIOS read
// of the menus, DOS's look and read of the dialogs, the message's flush and
// wait), the program is stopped and the key after it is the one read. A
// pasted Ctrl-Z is text, as any pasted character is.
TEST_F(HostPcTest, CtrlZStopsTheProgramWhereverAKeyIsReadAndIsNoKey)
{
    console.pressed = {0x2C1A, 0x1E61};
    EXPECT_EQ(kbd_get_key(), 0x1E61);
    EXPECT_EQ(console.suspends, 1);

    console.typed_ahead = {0x2C1A};
    EXPECT_EQ(dos_status(), 0x00) << "nothing waiting once the stop is over";
    EXPECT_EQ(console.suspends, 2);
    console.pressed = {0x2C1A, 0x0332};
    EXPECT_EQ(dos_read(), '2');
    EXPECT_EQ(console.suspends, 3);

    console.typed_ahead = {0x1E61, 0x2C1A};
    console.pressed = {0x2C1A, 0x011B};
    EXPECT_EQ(kbd_flush_and_wait(), 0x1B);
    EXPECT_EQ(console.suspends, 5);

    console.pressed = {{0x2C1A, true}};
    EXPECT_EQ(dos_read(), 0x1A);
    EXPECT_EQ(console.suspends, 5);
}

// ---------------------------------------------------------------------------
// Console output

TEST_F(HostPcTest, DosOutputWritesTheStoreAndRingsTheBell)
{
    // Starts at row 1, column 2, so 'O' and 'K' fill columns 2 and 3. The bell takes no cell, the
    // carriage return goes to column 0 and the line feed to row 2, with the column kept.
    call(0x10, 0x0200, 0, 0, 0x0102);
    for (const uint8_t ch : {uint8_t{'O'}, uint8_t{'K'}, uint8_t{0x07}, uint8_t{'\r'}, uint8_t{'\n'}}) {
        call(0x21, 0x0200, 0, 0, ch);
    }
    EXPECT_EQ(machine->screen().char_at(1, 2), 'O');
    EXPECT_EQ(machine->screen().char_at(1, 3), 'K');
    EXPECT_EQ(machine->screen().char_at(1, 4), ' ');
    EXPECT_EQ(console.bells, 1);
    const pc::Regs where = call(0x10, 0x0300);
    EXPECT_EQ(where.dh(), 2);
    EXPECT_EQ(where.dl(), 0);
}

// ---------------------------------------------------------------------------
// Printer, ports, vectors, heap

TEST_F(HostPcTest, ThePrinterServicesGoToTheFirstPortWithItsStatusInAh)
{
    printer.status = 0x18;
    // AH 0 prints the byte in AL, 1 initialises and 2 asks for the status; the status replaces AH
    // in the answer.
    EXPECT_EQ(call(0x17, 0x0041).ah(), 0x18);
    EXPECT_EQ(call(0x17, 0x0100).ah(), 0x18);
    EXPECT_EQ(call(0x17, 0x0200).ah(), 0x18);
    const std::vector<std::pair<char, uint8_t>> expected{{'p', 0x41}, {'i', 0}, {'s', 0}};
    EXPECT_EQ(printer.calls, expected);

    // There is no second port.
    EXPECT_EQ(call(0x17, 0x0200, 0, 0, 1).ax, 0x0200);
    EXPECT_EQ(printer.calls.size(), 3u);
}

// Whatever the program waits for, a command the port holds goes out first:
// nothing sits in the port while the user looks at the screen.
TEST_F(HostPcTest, ThePrinterPortDeliversBeforeEachWait)
{
    // The order of the table depends on these keys: the DOS check sees 0x1C0D and leaves it
    // waiting, the first BIOS read takes it, and the second has to wait for 0x011B.
    console.typed_ahead = {0x1C0D};
    console.pressed = {0x011B};
    const std::vector<std::pair<const char*, std::function<void()>>> waits = {
        {"tick", [] { pc::wait_tick(); }},
        {"DOS input check", [] { dos_status(); }},
        {"BIOS key read", [] { call(0x16, 0x0000); }},
        {"key read with nothing typed ahead", [] { call(0x16, 0x0000); }},
        {"interpreter", [] { pc::spawn("/bin/sh", "COMMAND"); }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        // Emptied for each case so that exactly one delivery per wait is required, not just one
        // somewhere.
        printer.calls.clear();
        wait();
        EXPECT_EQ(printer.calls, (std::vector<std::pair<char, uint8_t>>{{'d', 0}}));
    }
}

// A port with work of its own at a time (a print job's deadline) gets its
// look then, while the program waits for a key that does not come.
TEST_F(HostPcTest, AKeyWaitEndsWhenThePrinterPortIsDueAndGoesOn)
{
    using namespace std::chrono_literals;
    console.pressed = {0x011B};
    // The first wait is bounded by 700 ms and the second by 300 ms, and both end without a key.
    // Then due() has nothing left, so the third wait has no bound and brings the key. With a
    // delivery before each wait that makes three deliveries and two bounded waits.
    console.quiet_waits = 2;
    printer.dues = {700ms, 300ms};
    EXPECT_EQ(call(0x16, 0x0000).ax, 0x011B);
    EXPECT_EQ(console.bounded_waits, (std::vector<std::chrono::milliseconds>{700ms, 300ms}));
    EXPECT_EQ(printer.calls, (std::vector<std::pair<char, uint8_t>>{{'d', 0}, {'d', 0}, {'d', 0}}));
}

TEST_F(HostPcTest, TheSpeakerPortsGoToTheSpeaker)
{
    pc::outportb(0x43, 0xB6);
    pc::outportb(0x42, 0x34);
    pc::outportb(0x61, 0x33);
    // Not a speaker port, so this write must be missing from the speaker's log.
    pc::outportb(0x3BA, 0x00);
    const std::vector<std::pair<uint16_t, uint8_t>> expected{{0x43, 0xB6}, {0x42, 0x34}, {0x61, 0x33}};
    EXPECT_EQ(speaker.writes, expected);
    // The speaker's own answer, not the 0x33 just written.
    EXPECT_EQ(pc::inportb(0x61), 0x30);
    EXPECT_EQ(pc::inportb(0x378), 0xFF);
}

void some_handler() {}

TEST_F(HostPcTest, VectorsAreAPlainTable)
{
    EXPECT_EQ(pc::getvect(0x1B), nullptr);
    pc::setvect(0x1B, &some_handler);
    EXPECT_EQ(pc::getvect(0x1B), &some_handler);
    EXPECT_EQ(pc::getvect(0x23), nullptr);
}

TEST_F(HostPcTest, HeapBlocksAreUsableAndThoseLeftGoWithTheMachine)
{
    auto* block = static_cast<char*>(pc::heap_alloc(4000));
    ASSERT_NE(block, nullptr);
    // The last byte of the 4000 asked for, so a block that is too short shows under a memory
    // checker.
    block[3999] = 'x';
    pc::heap_free(block);
    int not_from_the_heap = 0;
    // An address the heap never gave out has to be ignored, as null is.
    pc::heap_free(&not_from_the_heap);
    pc::heap_free(nullptr);
    // Never released: the leak checker sees it freed with the machine.
    ASSERT_NE(pc::heap_alloc(100), nullptr);
    // Uninstalled first, so that the pointer does not refer to a destroyed machine.
    pc::install(nullptr);
    machine.reset();
}

// ---------------------------------------------------------------------------
// Environment and interpreter

struct InterpreterCase {
    // Null stands for a variable that is not set and "" for one set to nothing; the choice passes
    // over both alike.
    const char* comspec;
    const char* shell;
    const char* expected;
};

TEST(InterpreterPath, ComspecThenTheLoginShellThenBinSh)
{
    const InterpreterCase cases[] = {
        {"/bin/bash", "/bin/zsh", "/bin/bash"},
        {nullptr, "/bin/zsh", "/bin/zsh"},
        {"", "/bin/zsh", "/bin/zsh"},
        {nullptr, nullptr, "/bin/sh"},
        {"", "", "/bin/sh"},
    };
    for (const InterpreterCase& c : cases) {
        EXPECT_STREQ(host::interpreter_path(c.comspec, c.shell), c.expected)
            << (c.comspec ? c.comspec : "(unset)") << " / " << (c.shell ? c.shell : "(unset)");
    }
}

TEST_F(HostPcTest, TheEnvironmentIsTheProcesssOwnWithComspecAlwaysAnswered)
{
    const char* shell = std::getenv("SHELL");
    // Copied because the setenv of SHELL below may invalidate the text that getenv pointed to. The
    // pointer itself serves afterwards only to tell whether the variable was set.
    const std::string login_shell = shell ? shell : "";
    setenv("QUORVELLE_TEST_VALUE", "seen", 1);
    setenv("COMSPEC", "/usr/bin/env", 1);
    EXPECT_STREQ(pc::getenv("QUORVELLE_TEST_VALUE"), "seen");
    EXPECT_STREQ(pc::getenv("COMSPEC"), "/usr/bin/env");
    unsetenv("COMSPEC");
    setenv("SHELL", "/bin/dash", 1);
    // With COMSPEC unset the answer falls back to SHELL, while any other unset name gives null, as
    // the check below shows.
    EXPECT_STREQ(pc::getenv("COMSPEC"), "/bin/dash");
    unsetenv("QUORVELLE_TEST_VALUE");
    EXPECT_EQ(pc::getenv("QUORVELLE_TEST_VALUE"), nullptr);
    if (shell) {
        setenv("SHELL", login_shell.c_str(), 1);
    } else {
        unsetenv("SHELL");
    }
}

// Keys held when the interpreter starts never come back as menu choices
// after it: the key DOS saw waiting, and the scan code DOS has still to
// give.
TEST_F(HostPcTest, KeysHeldBeforeTheInterpreterAreDropped)
{
    console.typed_ahead = {0x1E61};
    // Moves the key from the console's queue into the machine, so it is the machine that has to
    // drop it.
    EXPECT_EQ(dos_status(), 0xFF);
    pc::spawn("/bin/sh", "COMMAND");
    console.pressed = {0x3062};
    EXPECT_EQ(kbd_get_key(), 0x3062);

    console.typed_ahead = {0x4800};
    // Reads half of the key: the scan code 0x48 is still owed when the interpreter starts, and the
    // status afterwards must be 0x00.
    EXPECT_EQ(dos_read(), 0x00);
    pc::spawn("/bin/sh", "COMMAND");
    EXPECT_EQ(dos_status(), 0x00);
}

TEST_F(HostPcTest, RunningAProgramRunsTheInterpreterWithTheScreenShown)
{
    console.interpreter_status = 3;
    // The interpreter's status is handed back unchanged.
    EXPECT_EQ(pc::spawn("/bin/sh", "COMMAND"), 3);
    ASSERT_EQ(console.interpreters.size(), 1u);
    EXPECT_EQ(console.interpreters[0], "/bin/sh");
    // The scripted run_interpreter shows the screen itself, so a count of 1 means the machine does
    // not show it a second time.
    EXPECT_EQ(console.presents, 1);
}

}  // namespace
