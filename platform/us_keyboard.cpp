/*
 * Turns a character into a BIOS key code by searching two constant tables. The control table is
 * tried first, then the printing keys by either of their characters, and last a Ctrl-letter is
 * derived from its letter's own entry. A character that matches none of these gives 0.
 */
#include "platform/us_keyboard.h"

#include <cstring>

namespace pc {

namespace {

// Each key's scan code with the characters it gives unshifted and shifted.
struct KeyCaps {
    uint8_t scan;
    char plain;
    char shifted;
};

constexpr KeyCaps US_KEYS[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'}, {0x04, '3', '#'}, {0x05, '4', '$'},
    {0x06, '5', '%'}, {0x07, '6', '^'}, {0x08, '7', '&'}, {0x09, '8', '*'},
    {0x0A, '9', '('}, {0x0B, '0', ')'}, {0x0C, '-', '_'}, {0x0D, '=', '+'},
    {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'}, {0x13, 'r', 'R'},
    {0x14, 't', 'T'}, {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'}, {0x1A, '[', '{'}, {0x1B, ']', '}'},
    {0x1E, 'a', 'A'}, {0x1F, 's', 'S'}, {0x20, 'd', 'D'}, {0x21, 'f', 'F'},
    {0x22, 'g', 'G'}, {0x23, 'h', 'H'}, {0x24, 'j', 'J'}, {0x25, 'k', 'K'},
    {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'}, {0x29, '`', '~'},
    {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'}, {0x31, 'n', 'N'}, {0x32, 'm', 'M'},
    {0x33, ',', '<'}, {0x34, '.', '>'}, {0x35, '/', '?'}, {0x39, ' ', ' '},
};

// Keys whose character is a control code of their own.
struct ControlKey {
    uint8_t ch;
    uint16_t code;
};

constexpr ControlKey CONTROL_KEYS[] = {
    {0x08, 0x0E08}, {0x09, 0x0F09}, {0x0D, 0x1C0D}, {0x1B, 0x011B},
};

uint16_t code(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>((scan << 8) | ch); }

}  // namespace

uint16_t us_key_for_char(uint8_t ch)
{
    for (const ControlKey& k : CONTROL_KEYS) {
        if (k.ch == ch) {
            return k.code;
        }
    }
    for (const KeyCaps& k : US_KEYS) {
        if (k.plain == static_cast<char>(ch) || k.shifted == static_cast<char>(ch)) {
            return code(k.scan, ch);
        }
    }
    // For 03h the inner call finds 'c' as 2E63h, and the result is 2E03h. The recursion stops
    // after one level, since US_KEYS holds every lowercase letter.
    if (ch >= 0x01 && ch <= 0x1A) {
        // Ctrl and a letter: the letter's scan code with the control character.
        return static_cast<uint16_t>(us_key_for_char(static_cast<uint8_t>('a' + ch - 1)) & 0xFF00) | ch;
    }
    return 0;
}

}  // namespace pc
