// The codes a US keyboard gives through the BIOS keyboard read for the
// characters it can type: scan code in the high byte, character in the low.
#pragma once

#include <cstdint>

namespace pc {

// The BIOS key code for a character 01h-7Eh typed on a US keyboard
// (Ctrl-letters for 01h-1Ah); 0 for a character no key gives.
uint16_t us_key_for_char(uint8_t ch);

}  // namespace pc
