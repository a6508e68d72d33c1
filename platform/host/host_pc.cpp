#include "platform/host/host_pc.h"

#include <cstdlib>
#include <cstring>

#include "platform/host/process/shell.h"

namespace host {

namespace {

constexpr int ROWS = 25;
constexpr int COLS = 80;

// INT 10h 1A00h display codes.
constexpr uint8_t DISPLAY_VGA_COLOUR = 0x08;
constexpr uint8_t DISPLAY_VGA_MONO = 0x07;
// INT 11h bits 4-5: the initial video mode.
constexpr uint16_t EQUIPMENT_COLOUR_80 = 2 << 4;
constexpr uint16_t EQUIPMENT_MONO_80 = 3 << 4;
// INT 11h bits 14-15: one parallel port.
constexpr uint16_t EQUIPMENT_ONE_PRINTER = 1 << 14;

constexpr uint8_t CTRL_C = 0x03;
constexpr uint8_t CTRL_Z = 0x1A;
constexpr uint8_t BEL = 0x07;
constexpr uint8_t NOT_PRESENT = 0xFF;  // what an unused port reads as

uint8_t low(uint16_t word) { return pc::Regs::low(word); }

bool is_speaker_port(uint16_t port) { return port == 0x42 || port == 0x43 || port == 0x61; }

}  // namespace

const char* comspec() { return interpreter_path(std::getenv("COMSPEC"), std::getenv("SHELL")); }

HostPc::HostPc(Console& console, Devices devices, bool monochrome)
    : console_(console), devices_(std::move(devices)), monochrome_(monochrome), screen_(ROWS, COLS)
{
}

HostPc::~HostPc()
{
    for (void* block : blocks_) {
        std::free(block);
    }
}

void HostPc::interrupt(uint8_t number, pc::Regs& regs)
{
    switch (number) {
    case 0x10:
        video_interrupt(regs);
        break;
    case 0x11:
        regs.ax = EQUIPMENT_ONE_PRINTER | (monochrome_ ? EQUIPMENT_MONO_80 : EQUIPMENT_COLOUR_80);
        break;
    case 0x16:
        if (regs.ah() == 0x00) {
            regs.ax = bios_key();
        }
        break;
    case 0x17:
        printer_interrupt(regs);
        break;
    case 0x21:
        dos_interrupt(regs);
        break;
    default:
        break;
    }
}

void HostPc::video_interrupt(pc::Regs& regs)
{
    if (regs.ax == 0x1A00) {
        regs.set_al(0x1A);
        regs.set_bl(monochrome_ ? DISPLAY_VGA_MONO : DISPLAY_VGA_COLOUR);
        regs.set_bh(0x00);
        return;
    }
    // Everything else the cursor and scroll services answer; functions no
    // VGA program here needs (EGA information among them, since 1A00h
    // answers) leave the registers as they were.
    screen_.video_service(regs);
}

void HostPc::printer_interrupt(pc::Regs& regs)
{
    if (regs.dx != 0 || !devices_.printer) {
        return;  // only the first parallel port is there
    }
    switch (regs.ah()) {
    case 0x00:
        regs.set_ah(devices_.printer->print(regs.al()));
        break;
    case 0x01:
        regs.set_ah(devices_.printer->initialise());
        break;
    case 0x02:
        regs.set_ah(devices_.printer->status());
        break;
    default:
        break;
    }
}

void HostPc::dos_interrupt(pc::Regs& regs)
{
    switch (regs.ah()) {
    case 0x02:
        if (regs.dl() == BEL) {
            console_.bell();
        } else {
            screen_.teletype(regs.dl());
        }
        break;
    case 0x07:
        regs.set_al(dos_read_char());
        break;
    case 0x0B:
        regs.set_al(dos_input_waiting() ? 0xFF : 0x00);
        break;
    case 0x2B:
        if (regs.ax == 0x2B01) {
            regs.set_al(0xFF);  // no multitasker
        }
        break;
    default:
        break;
    }
}

// A command the printer port holds goes out before the program waits, so
// that nothing sits in the port while the user looks at the screen.
void HostPc::deliver_printer()
{
    if (devices_.printer) {
        devices_.printer->deliver();
    }
}

// The printer port may want a look of its own while the user reads the
// screen (a print job's deadline): the wait for a key lasts until then.
DecodedKey HostPc::next_key()
{
    for (;;) {
        deliver_printer();
        if (waiting_key_) {
            const DecodedKey key = *waiting_key_;
            waiting_key_.reset();
            return key;
        }
        const auto due = devices_.printer ? devices_.printer->due() : std::nullopt;
        const std::optional<DecodedKey> key = due ? console_.wait_key_for(screen_, *due) : console_.wait_key(screen_);
        if (key && !stopped_by(key)) {
            return *key;
        }
    }
}

bool HostPc::stopped_by(const std::optional<DecodedKey>& key)
{
    if (!key || key->pasted || low(key->code) != CTRL_Z) {
        return false;
    }
    console_.suspend();
    return true;
}

// A key read straight after DOS has found its input empty is the wait of
// a flush-then-wait (the error pop-up's). DOS is still looking at the
// keyboard there, so a Ctrl-C typed then ends the program as DOS would;
// anywhere else Ctrl-C is a key like any other. Pasted text is passed over.
uint16_t HostPc::bios_key()
{
    const bool dos_looking = dos_found_nothing_;
    dos_found_nothing_ = false;
    DecodedKey key = next_key();
    while (key.pasted) {
        key = next_key();
    }
    if (dos_looking && low(key.code) == CTRL_C) {
        console_.end_by_break();
    }
    return key.code;
}

// DOS checks for Ctrl-C when it looks at its input with function 0Bh, and
// ends the program when it finds one.
bool HostPc::dos_input_waiting()
{
    if (dos_second_byte_) {
        return true;
    }
    if (!waiting_key_) {
        deliver_printer();
        waiting_key_ = console_.poll_key();
        if (stopped_by(waiting_key_)) {
            waiting_key_.reset();
        }
    }
    if (waiting_key_ && !waiting_key_->pasted && low(waiting_key_->code) == CTRL_C) {
        console_.end_by_break();
    }
    dos_found_nothing_ = !waiting_key_.has_value();
    return waiting_key_.has_value();
}

uint8_t HostPc::dos_read_char()
{
    if (dos_second_byte_) {
        const uint8_t scan = *dos_second_byte_;
        dos_second_byte_.reset();
        return scan;
    }
    // Function 07h reads without a Ctrl-C check, as DOS's does: the check
    // is the status call's.
    const uint16_t key = next_key().code;
    const uint8_t ch = low(key);
    if (ch == 0x00) {
        dos_second_byte_ = pc::Regs::high(key);
    }
    return ch;
}

uint32_t HostPc::current_ticks() const { return devices_.ticks ? devices_.ticks() : 0; }

void HostPc::interrupts_off() { frozen_ticks_ = current_ticks(); }

uint8_t HostPc::peek(uint16_t segment, uint16_t offset)
{
    if (segment != pc::BIOS_DATA_SEG) {
        return 0;
    }
    if (offset >= pc::BDA_TICKS_LOW && offset < pc::BDA_TICKS_LOW + 4) {
        const uint32_t ticks = frozen_ticks_ ? *frozen_ticks_ : current_ticks();
        return static_cast<uint8_t>(ticks >> (8 * (offset - pc::BDA_TICKS_LOW)));
    }
    switch (offset) {
    case pc::BDA_COLUMNS:
        return COLS;
    case pc::BDA_ROWS_MINUS_1:
        return ROWS - 1;
    default:
        return 0;
    }
}

std::span<uint8_t> HostPc::video_memory(uint16_t segment)
{
    return segment == video_segment() ? screen_.store() : std::span<uint8_t>{};
}

uint8_t HostPc::port_in(uint16_t port)
{
    if (is_speaker_port(port) && devices_.speaker) {
        return devices_.speaker->port_in(port);
    }
    return NOT_PRESENT;  // 3BAh too: no monochrome adapter to ask
}

void HostPc::port_out(uint16_t port, uint8_t value)
{
    if (is_speaker_port(port) && devices_.speaker) {
        devices_.speaker->port_out(port, value);
    }
}

void* HostPc::allocate(std::size_t bytes)
{
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block) {
        blocks_.insert(block);
    }
    return block;
}

void HostPc::release(void* block)
{
    // A block this machine did not hand out is left alone.
    if (block && blocks_.erase(block) == 1) {
        std::free(block);
    }
}

void HostPc::wait_tick()
{
    deliver_printer();
    console_.present(screen_);
    if (devices_.wait_tick) {
        devices_.wait_tick();
    }
}

const char* HostPc::environment(const char* name)
{
    return std::strcmp(name, "COMSPEC") == 0 ? comspec() : std::getenv(name);
}

// Nothing typed before the interpreter starts may act in the menus after
// it: the keys held here go, and the console drops its own.
int HostPc::run_program(const char* path, const char* /*command_line: "COMMAND", the interactive prompt*/)
{
    deliver_printer();
    waiting_key_.reset();
    dos_second_byte_.reset();
    dos_found_nothing_ = false;
    return console_.run_interpreter(path, screen_);
}

}  // namespace host
