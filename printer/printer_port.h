// The first parallel port through the BIOS printer service, the readiness
// check that every printer command makes first, the delivery of a
// command's bytes, and the chime on the PC speaker with which a command
// confirms that its bytes went out.
#pragma once

#include <cstdint>
#include <span>

// The only status that counts as ready: not busy and selected, every other
// bit clear. A printer that also reports acknowledge (D0h) is not ready.
inline constexpr unsigned PRN_READY_STATUS = 0x90;

// Bits of the status byte that say how the bytes before it went.
inline constexpr unsigned PRN_NOT_BUSY = 0x80;
inline constexpr unsigned PRN_IO_ERROR = 0x08;
inline constexpr unsigned PRN_TIME_OUT = 0x01;

void prn_send_byte(uint8_t byte);
void prn_init_port();
unsigned prn_read_status();
// Returns once the printer reports PRN_READY_STATUS; until then the user is
// asked, with the error pop-up, to make it ready.
void prn_wait_ready();
// Sends a command and returns once the printer has taken it: the
// readiness check, the port's initialisation when asked for, the bytes,
// then the status after them. Only a time-out says the bytes were not
// taken: that command is sent again, whole, once the printer is ready
// again; one still going out is looked at again after the not-ready
// message, never sent twice. An I/O error without a time-out is a printer
// fault with the bytes taken: the command is not sent again, and the
// readiness check of the next command shows the message.
void prn_send_command(std::span<const uint8_t> bytes, bool init_port);
void prn_chime();
// divisor is the timer's divisor of its 1193182 Hz clock, not a frequency.
void prn_tone(uint16_t divisor, uint16_t ticks);
// Waits until the BIOS tick count has advanced by ticks, across midnight too.
void prn_wait_ticks(uint16_t ticks);
uint32_t prn_read_ticks();
