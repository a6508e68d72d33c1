// The first parallel port through the BIOS printer service, the readiness
// check that every printer command makes first, and the chime on the PC
// speaker with which a command confirms that its bytes went out.
#pragma once

#include <cstdint>

// The only status that counts as ready: not busy and selected, every other
// bit clear. A printer that also reports acknowledge (D0h) is not ready.
inline constexpr unsigned PRN_READY_STATUS = 0x90;

void prn_send_byte(uint8_t byte);
void prn_init_port();
unsigned prn_read_status();
// Returns once the printer reports PRN_READY_STATUS; until then the user is
// asked, with the error pop-up, to make it ready.
void prn_wait_ready();
void prn_chime();
// divisor is the timer's divisor of its 1193182 Hz clock, not a frequency.
void prn_tone(uint16_t divisor, uint16_t ticks);
// Waits until the BIOS tick count has advanced by ticks, across midnight too.
void prn_wait_ticks(uint16_t ticks);
uint32_t prn_read_ticks();
