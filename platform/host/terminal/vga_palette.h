// VGA text attributes as terminal styles. An attribute byte has the
// foreground colour in bits 0-3 (bit 3 intensity), the background in bits
// 4-6 and blink in bit 7; the style is what a terminal with the given
// colour support shows for it.
#pragma once

#include <array>
#include <cstdint>

namespace host {

enum class ColorSupport { monochrome, colors8, colors16, colors256 };

// The support of a terminal with this many colours (the terminfo count);
// NO_COLOR, when set and not empty, asks for none.
ColorSupport color_support(int colors, const char* no_color);

struct TermStyle {
    int fg;  // terminal colour number; -1 is the terminal's default
    int bg;
    bool bold;
    bool blink;
    bool reverse;

    bool operator==(const TermStyle&) const = default;
};

TermStyle term_style(uint8_t attr, ColorSupport support);

struct Rgb {
    uint8_t r;
    uint8_t g;
    uint8_t b;

    bool operator==(const Rgb&) const = default;
};

// The VGA palette's colours 0-15, for terminals that take direct colour.
const std::array<Rgb, 16>& vga_palette();

// The xterm 256-colour cube entry (16-231) nearest to a colour.
int xterm_cube_index(Rgb color);

}  // namespace host
