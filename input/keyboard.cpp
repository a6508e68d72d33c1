#include "input/keyboard.h"

#include "platform/pc.h"

namespace {

constexpr uint8_t CTRL_BREAK_VECTOR = 0x1B;

// Ctrl-Break during a key read must not set off break handling; the BIOS
// then hands it over as the key code 0000h.
void ignore_break() {}

// Points the Ctrl-Break vector at the do-nothing handler for its lifetime
// and puts the previous handler back afterwards, also when the read is
// left by an exception.
struct BreakIgnored {
    pc::InterruptHandler previous = pc::getvect(CTRL_BREAK_VECTOR);
    BreakIgnored() { pc::setvect(CTRL_BREAK_VECTOR, &ignore_break); }
    ~BreakIgnored() { pc::setvect(CTRL_BREAK_VECTOR, previous); }
    BreakIgnored(const BreakIgnored&) = delete;
    BreakIgnored& operator=(const BreakIgnored&) = delete;
};

bool dos_char_waiting()
{
    pc::Regs regs;
    regs.set_ah(0x0B);
    pc::int86(0x21, regs);
    return regs.al() != 0x00;
}

uint8_t dos_read_char()
{
    pc::Regs regs;
    regs.set_ah(0x07);
    pc::int86(0x21, regs);
    return regs.al();
}

}  // namespace

KeyCode kbd_get_key()
{
    const BreakIgnored guard;
    pc::Regs regs;
    regs.set_ah(0x00);
    pc::int86(0x16, regs);
    return regs.ax;
}

int kbd_get_char()
{
    const BreakIgnored guard;
    const uint8_t ch = dos_read_char();
    if (ch == 0x00) {
        dos_read_char();  // the scan code of a key without a character
    }
    return ch;
}

int kbd_flush_and_wait()
{
    // DOS reads a key without a character as two bytes, 00h then the scan
    // code; the status stays set until both are taken.
    while (dos_char_waiting()) {
        dos_read_char();
    }
    return kbd_get_key() & 0xFF;
}
