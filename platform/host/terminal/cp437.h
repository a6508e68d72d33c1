// The PC's code page 437 as a terminal shows it: each byte's glyph as a
// Unicode code point for UTF-8 terminals, and for other terminals the VT100
// line-drawing letter (as terminfo's acsc names it) or a plain ASCII stand-in.
#pragma once

#include <array>
#include <cstdint>

namespace host {

struct Cp437Glyph {
    char32_t code_point;
    // The VT100 line-drawing letter that draws the glyph ('l' upper-left
    // corner, 'q' horizontal line, ...), 0 where none fits. Double and mixed
    // lines share the single-line letter.
    char acs;
    // Printable ASCII (20h-7Eh) for terminals with neither.
    char ascii;
};

// Every byte 00h-FFh in order. 00h shows as a space, the control codes
// 01h-1Fh and 7Fh as the PC's glyphs for them.
const std::array<Cp437Glyph, 256>& cp437_glyphs();

inline const Cp437Glyph& cp437_glyph(uint8_t byte) { return cp437_glyphs()[byte]; }

}  // namespace host
