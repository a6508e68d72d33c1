#include "printer/printer_port.h"

#include "platform/pc.h"
#include "screen/error_popup.h"

namespace {

// INT 17h: function in AH, byte in AL, port in DX; the status comes back in AH.
constexpr uint8_t PRINTER_SERVICE = 0x17;
constexpr uint8_t PRINT_CHARACTER = 0x00;
constexpr uint8_t INITIALISE_PORT = 0x01;
constexpr uint8_t READ_STATUS = 0x02;
constexpr uint16_t FIRST_PARALLEL_PORT = 0;

constexpr uint16_t TIMER_CONTROL = 0x43;
constexpr uint16_t TIMER_CHANNEL_2 = 0x42;
constexpr uint16_t SPEAKER_CONTROL = 0x61;
// Channel 2, low byte then high byte, mode 3 (square wave), binary.
constexpr uint8_t CHANNEL_2_SQUARE_WAVE = 0xB6;
// Bit 0 opens the timer's gate, bit 1 drives the speaker from it.
constexpr uint8_t SPEAKER_ON = 0x03;

struct Tone {
    uint16_t divisor;
    uint16_t ticks;
};

// A short rising chime: 1704.5, 1835.7, 1988.6, 2169.4 and 2386.4 Hz.
constexpr Tone CHIME[] = {{700, 1}, {650, 1}, {600, 1}, {550, 1}, {500, 1}};

constexpr char NOT_READY_MESSAGE[] = " Make sure printer is ON and ON LINE! ";

uint8_t printer_service(uint8_t function, uint8_t byte)
{
    pc::Regs regs;
    regs.set_ah(function);
    regs.set_al(byte);
    regs.dx = FIRST_PARALLEL_PORT;
    pc::int86(PRINTER_SERVICE, regs);
    return regs.ah();
}

// Ticks from start to now; the count returns to 0 at midnight.
uint32_t ticks_since(uint32_t start, uint32_t now)
{
    return now >= start ? now - start : now + pc::TICKS_PER_DAY - start;
}

// Asks the user to make the printer ready. A pop-up that cannot be shown
// returns without waiting for a key; a tick's pause then keeps the caller's
// loop from spinning on the status.
void ask_for_printer()
{
    if (win_error_popup(NOT_READY_MESSAGE) != 0) {
        pc::wait_tick();
    }
}

// Part of the command went out and the port is still sending the rest:
// time-out alone, with the printer busy.
bool still_sending(unsigned status)
{
    return (status & (PRN_NOT_BUSY | PRN_IO_ERROR | PRN_TIME_OUT)) == PRN_TIME_OUT;
}

// As INT 17h reports a byte: only the time-out bit says it was not taken.
bool went_out(unsigned status) { return (status & PRN_TIME_OUT) == 0; }

}  // namespace

// The status a print or an initialise returns is not looked at: the one
// read after the whole command says how the command went.
void prn_send_byte(uint8_t byte) { printer_service(PRINT_CHARACTER, byte); }

void prn_init_port() { printer_service(INITIALISE_PORT, 0); }

unsigned prn_read_status() { return printer_service(READ_STATUS, 0); }

void prn_wait_ready()
{
    while (prn_read_status() != PRN_READY_STATUS) {
        ask_for_printer();
    }
}

// The one status read after the bytes decides: no chime confirms a command
// that was not taken, and one that was taken is never sent again, even
// when the printer reported a fault with it.
void prn_send_command(std::span<const uint8_t> bytes, bool init_port)
{
    for (;;) {
        prn_wait_ready();
        if (init_port) {
            prn_init_port();
        }
        for (const uint8_t byte : bytes) {
            prn_send_byte(byte);
        }
        unsigned status = prn_read_status();
        while (still_sending(status)) {
            ask_for_printer();
            status = prn_read_status();
        }
        if (went_out(status)) {
            return;
        }
    }
}

void prn_chime()
{
    for (const Tone& tone : CHIME) {
        prn_tone(tone.divisor, tone.ticks);
    }
}

void prn_tone(uint16_t divisor, uint16_t ticks)
{
    pc::outportb(TIMER_CONTROL, CHANNEL_2_SQUARE_WAVE);
    pc::outportb(TIMER_CHANNEL_2, pc::Regs::low(divisor));
    pc::outportb(TIMER_CHANNEL_2, pc::Regs::high(divisor));
    const uint8_t speaker = pc::inportb(SPEAKER_CONTROL);
    pc::outportb(SPEAKER_CONTROL, static_cast<uint8_t>(speaker | SPEAKER_ON));
    prn_wait_ticks(ticks);
    // Putting the old value back silences the speaker and keeps the port's
    // other bits as they were.
    pc::outportb(SPEAKER_CONTROL, speaker);
}

// Counting the ticks that have passed, rather than comparing with a target
// count, lets a wait end across midnight, where the target would lie beyond
// the last count of the day and never be reached.
void prn_wait_ticks(uint16_t ticks)
{
    const uint32_t start = prn_read_ticks();
    while (ticks_since(start, prn_read_ticks()) < ticks) {
        pc::wait_tick();
    }
}

// Interrupts off, so that the timer cannot carry into the high word
// between the reads of the two words.
uint32_t prn_read_ticks()
{
    pc::disable();
    const uint16_t low = pc::peekw(pc::BIOS_DATA_SEG, pc::BDA_TICKS_LOW);
    const uint16_t high = pc::peekw(pc::BIOS_DATA_SEG, pc::BDA_TICKS_HIGH);
    pc::enable();
    return (static_cast<uint32_t>(high) << 16) | low;
}
