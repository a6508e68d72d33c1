// A scriptable PC for the tests. A test sets up what the BIOS answers, the
// keys the user will press, the printer's statuses and the allocations that
// fail, installs it, runs program code, and then inspects the video store,
// the bytes sent to the printer, the port writes and what was run.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/pc.h"
#include "platform/text_mode.h"

namespace fake {

// Thrown when the program waits for a key and the script has none left.
struct ScriptEnded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Ega { none, colour, mono };

// What the BIOS reports about the display, before vid_init asks.
struct DisplayAnswers {
    std::optional<uint8_t> display_code = 0x08;  // INT 10h 1A00h; none: unsupported
    Ega ega = Ega::none;                         // INT 10h 12h/10h
    uint8_t equipment_video = 2;                 // INT 11h AL bits 4-5
    bool status_port_toggles = false;            // port 3BAh bit 7
    uint8_t status_port_model = 0x00;            // port 3BAh bits 4-6
    uint8_t rows_byte = 24;                      // 0040:0084
    uint8_t cols_byte = 80;                      // 0040:004A
    std::optional<uint16_t> multitasker_segment; // INT 21h 2B01h, INT 10h FEh
};

struct PrinterCall {
    uint8_t function;  // 00h print, 01h initialise, 02h status
    uint8_t byte;
    uint16_t port;
    bool operator==(const PrinterCall&) const = default;
};

struct PortWrite {
    uint16_t port;
    uint8_t value;
    bool operator==(const PortWrite&) const = default;
};

// One entry of the ordered log of what the PC saw the program do. The
// screen is logged as the PC sees windows open and close: the store as it
// stood when the program next did something else after changing it.
struct Event {
    enum class Kind {
        printer,        // INT 17h: first = function, second = byte
        port_write,     // first = port, second = value
        cursor_shown,   // INT 10h 01h with a visible shape
        cursor_hidden,  // INT 10h 01h with the hidden shape
        bell,           // DOS character output of 07h
        key_read,       // the program waits for a key and takes one
        screen,         // the store changed; store holds it
    };
    Kind kind;
    uint16_t first = 0;
    uint16_t second = 0;
    std::vector<uint8_t> store;
    bool operator==(const Event&) const = default;
};

struct ProgramRun {
    std::string path;
    std::string command_line;
};

class FakePc : public pc::Machine {
public:
    // A colour VGA with an 80 x 25 screen, store at B800h, unless told
    // otherwise; installs itself and uninstalls on destruction.
    explicit FakePc(int rows = 25, int cols = 80);
    ~FakePc() override;
    FakePc(const FakePc&) = delete;
    FakePc& operator=(const FakePc&) = delete;

    // --- display ---
    DisplayAnswers display;
    uint16_t video_segment = 0xB800;    // where the store answers
    uint16_t adapter_segment = 0xB800;  // the adapter's own store, before a multitasker's
    pc::TextMode screen;
    // A VGA with a monochrome display: display code 07h, store at B000h.
    void use_monochrome_vga();
    uint8_t char_at(int row, int col) const { return screen.char_at(row, col); }
    uint8_t attr_at(int row, int col) const { return screen.attr_at(row, col); }
    // The characters of one row from col, count cells long.
    std::string text_at(int row, int col, int count) const;
    std::vector<uint8_t> store_copy() const;
    int status_port_reads = 0;

    // --- keyboard ---
    // Keys already in the keyboard buffer (typed ahead): DOS sees them.
    void type_ahead(std::initializer_list<uint16_t> keys);
    // Keys the user presses, one each time the program waits for a key.
    void press(uint16_t key);
    void press(std::initializer_list<uint16_t> keys);
    // Each character as the US keyboard key that types it.
    void press_text(std::string_view text);
    std::size_t keys_left() const { return buffered_.size() + pending_.size(); }
    // Called each time the program waits in the BIOS keyboard read, before
    // a key is taken: a test may look at the screen or press keys there.
    std::function<void()> on_key_wait;
    int key_reads = 0;
    // The Ctrl-Break vector as it was during each BIOS keyboard read.
    std::vector<pc::InterruptHandler> break_vector_during_reads;
    static void original_break_handler();

    // --- printer ---
    // Statuses returned by INT 17h function 02h, in order; after the last
    // one, idle_printer_status is returned.
    std::deque<uint8_t> printer_statuses;
    uint8_t idle_printer_status = 0x90;
    std::vector<PrinterCall> printer_calls;
    std::vector<uint8_t> printed() const;

    // --- ports, interrupts, clock ---
    uint8_t port61 = 0x30;
    std::vector<PortWrite> port_writes;
    bool interrupts_enabled = true;
    int unguarded_tick_reads = 0;  // tick count bytes read with interrupts on
    uint32_t ticks = 0;
    int tick_waits = 0;

    // --- the ordered log ---
    std::vector<Event> events;

    // --- heap ---
    // The nth allocation from now (1 is the next) fails; or every one from it.
    void fail_allocation(int nth);
    void fail_allocations_from(int nth);
    int allocations = 0;
    std::size_t live_allocations() const { return live_.size(); }

    // --- DOS ---
    std::string console_output;  // INT 21h function 02h, bells included
    int bells = 0;
    std::map<std::string, std::string> env{{"COMSPEC", "C:\\COMMAND.COM"}};
    std::vector<ProgramRun> programs_run;
    std::function<void()> on_program;  // what the program appears to do
    int program_result = 0;

    // --- pc::Machine ---
    void interrupt(uint8_t number, pc::Regs& regs) override;
    uint8_t peek(uint16_t segment, uint16_t offset) override;
    std::span<uint8_t> video_memory(uint16_t segment) override;
    uint8_t port_in(uint16_t port) override;
    void port_out(uint16_t port, uint8_t value) override;
    void interrupts_off() override { interrupts_enabled = false; }
    void interrupts_on() override { interrupts_enabled = true; }
    pc::InterruptHandler get_vector(uint8_t number) override;
    void set_vector(uint8_t number, pc::InterruptHandler handler) override;
    void* allocate(std::size_t bytes) override;
    void release(void* block) override;
    void wait_tick() override;
    const char* environment(const char* name) override;
    int run_program(const char* path, const char* command_line) override;

private:
    void video_interrupt(pc::Regs& regs);
    void keyboard_interrupt(pc::Regs& regs);
    void printer_interrupt(pc::Regs& regs);
    void dos_interrupt(pc::Regs& regs);
    uint16_t next_key();
    void log(Event::Kind kind, uint16_t first = 0, uint16_t second = 0);
    void log_screen_change();
    uint8_t dos_read_char();

    std::deque<uint16_t> buffered_;
    std::deque<uint16_t> pending_;
    std::optional<uint8_t> dos_second_byte_;
    std::map<uint8_t, pc::InterruptHandler> vectors_;
    std::unordered_set<void*> live_;
    int fail_at_ = 0;
    bool fail_onwards_ = false;
    uint8_t status_port_bit7_ = 0;
    std::vector<uint8_t> logged_store_;
};

}  // namespace fake
