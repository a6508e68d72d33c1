// The PC that the program runs on under Linux: an 80 x 25 VGA text mode
// (colour, or monochrome for a terminal without colours) shown on the
// terminal, the keyboard read from it, the first parallel port, the
// speaker, the BIOS tick count, DOS console input and output, and the
// command interpreter.
//
// Pasted text is characters on DOS standard input, not keys pressed: the
// DOS input services read it as the keys that would type it, and the BIOS
// keyboard read passes over it. So a paste types a line where the program
// reads one through DOS, and chooses nothing where it reads keys.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "platform/host/printer/printer_port.h"
#include "platform/host/sound/speaker.h"
#include "platform/host/terminal/key_decoder.h"
#include "platform/pc.h"
#include "platform/text_mode.h"

namespace host {

// What the machine needs of the terminal it runs on.
class Console {
public:
    virtual ~Console() = default;
    // Shows the screen as it is now.
    virtual void present(const pc::TextMode& screen) = 0;
    // The terminal's bell, with the next present.
    virtual void bell() = 0;
    // The next key, if one has been typed or pasted; never waits.
    virtual std::optional<DecodedKey> poll_key() = 0;
    // Shows the screen, then waits for the next key (showing the screen
    // again whenever the terminal asks for it).
    virtual DecodedKey wait_key(const pc::TextMode& screen) = 0;
    // The same, waiting at most bound; nothing when no key came.
    virtual std::optional<DecodedKey> wait_key_for(const pc::TextMode& screen, std::chrono::milliseconds /*bound*/)
    {
        return wait_key(screen);
    }
    // Runs the interpreter on the terminal, the screen shown first and the
    // terminal repainted after it; its status, or -1 when it cannot start.
    // Keys the terminal still holds are dropped before it starts.
    virtual int run_interpreter(const char* path, const pc::TextMode& screen) = 0;
    // Ctrl-C seen by the DOS input services: the program ends here.
    [[noreturn]] virtual void end_by_break() = 0;
    // Ctrl-Z typed: the program stops as a terminal program does, until
    // it is continued, and the screen is shown again then.
    virtual void suspend() {}
};

struct Devices {
    std::unique_ptr<PrinterPort> printer;
    std::unique_ptr<Speaker> speaker;
    std::function<uint32_t()> ticks;      // the BIOS tick count now
    std::function<void()> wait_tick;      // sleeps until it moves on
};

// COMSPEC as the host answers it (see interpreter_path in shell.h).
const char* comspec();

class HostPc : public pc::Machine {
public:
    // The display is a colour VGA (store at B800h) or, for a monochrome
    // terminal, a VGA with a monochrome display (store at B000h).
    HostPc(Console& console, Devices devices, bool monochrome);
    ~HostPc() override;
    HostPc(const HostPc&) = delete;
    HostPc& operator=(const HostPc&) = delete;

    pc::TextMode& screen() { return screen_; }
    uint16_t video_segment() const { return monochrome_ ? 0xB000 : 0xB800; }

    void interrupt(uint8_t number, pc::Regs& regs) override;
    uint8_t peek(uint16_t segment, uint16_t offset) override;
    std::span<uint8_t> video_memory(uint16_t segment) override;
    uint8_t port_in(uint16_t port) override;
    void port_out(uint16_t port, uint8_t value) override;
    // With interrupts off the tick count holds still, as the timer
    // interrupt cannot advance it, so its bytes read as one count.
    void interrupts_off() override;
    void interrupts_on() override { frozen_ticks_.reset(); }
    pc::InterruptHandler get_vector(uint8_t number) override { return vectors_[number]; }
    void set_vector(uint8_t number, pc::InterruptHandler handler) override { vectors_[number] = handler; }
    void* allocate(std::size_t bytes) override;
    void release(void* block) override;
    void wait_tick() override;
    const char* environment(const char* name) override;
    int run_program(const char* path, const char* command_line) override;

private:
    void video_interrupt(pc::Regs& regs);
    void printer_interrupt(pc::Regs& regs);
    void deliver_printer();
    void dos_interrupt(pc::Regs& regs);
    bool dos_input_waiting();
    uint8_t dos_read_char();
    DecodedKey next_key();
    // Ctrl-Z is no key for the program: typed, it stops the program, and
    // nothing is left to read (true).
    bool stopped_by(const std::optional<DecodedKey>& key);
    uint16_t bios_key();
    uint32_t current_ticks() const;

    Console& console_;
    Devices devices_;
    bool monochrome_;
    pc::TextMode screen_;
    std::array<pc::InterruptHandler, 256> vectors_{};
    // A key DOS has seen waiting, not yet read.
    std::optional<DecodedKey> waiting_key_;
    // The scan code of a key without a character, read next through DOS.
    std::optional<uint8_t> dos_second_byte_;
    // Blocks still allocated go when the machine does, as a DOS program's
    // memory goes when it ends.
    std::unordered_set<void*> blocks_;
    std::optional<uint32_t> frozen_ticks_;
    // DOS last looked at its input and found nothing waiting.
    bool dos_found_nothing_ = false;
};

}  // namespace host
