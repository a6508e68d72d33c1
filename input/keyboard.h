// The single source of keys: the BIOS keyboard read for keys pressed, and
// DOS standard input for characters, where text pasted into the terminal
// comes too.
#pragma once

#include <cstdint>

// Scan code in the high byte, character in the low byte.
using KeyCode = uint16_t;

inline constexpr KeyCode KEY_ESC = 0x011B;
inline constexpr KeyCode KEY_ENTER = 0x1C0D;
inline constexpr KeyCode KEY_HOME = 0x4700;
inline constexpr KeyCode KEY_UP = 0x4800;
inline constexpr KeyCode KEY_LEFT = 0x4B00;
inline constexpr KeyCode KEY_RIGHT = 0x4D00;
inline constexpr KeyCode KEY_END = 0x4F00;
inline constexpr KeyCode KEY_DOWN = 0x5000;

KeyCode kbd_get_key();
// The next character from DOS standard input: a key's character or a
// pasted one; 00h for a key without a character.
int kbd_get_char();
int kbd_flush_and_wait();
