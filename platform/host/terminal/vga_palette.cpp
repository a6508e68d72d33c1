#include "platform/host/terminal/vga_palette.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace host {

namespace {

constexpr std::array<Rgb, 16> PALETTE = {{
    {0x00, 0x00, 0x00},  // black
    {0x00, 0x00, 0xAA},  // blue
    {0x00, 0xAA, 0x00},  // green
    {0x00, 0xAA, 0xAA},  // cyan
    {0xAA, 0x00, 0x00},  // red
    {0xAA, 0x00, 0xAA},  // magenta
    {0xAA, 0x55, 0x00},  // brown
    {0xAA, 0xAA, 0xAA},  // light grey
    {0x55, 0x55, 0x55},  // dark grey
    {0x55, 0x55, 0xFF},  // light blue
    {0x55, 0xFF, 0x55},  // light green
    {0x55, 0xFF, 0xFF},  // light cyan
    {0xFF, 0x55, 0x55},  // light red
    {0xFF, 0x55, 0xFF},  // light magenta
    {0xFF, 0xFF, 0x55},  // yellow
    {0xFF, 0xFF, 0xFF},  // white
}};

// The ANSI number of each VGA colour 0-7: VGA counts blue as bit 0 and red
// as bit 2, ANSI the other way round. The bright colours 8-15 follow in
// the same order in both.
constexpr int ANSI_OF_VGA[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The channel levels of the xterm colour cube.
constexpr int CUBE_LEVELS[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

struct Threshold {
    int colors;
    ColorSupport support;
};

constexpr Threshold THRESHOLDS[] = {
    {256, ColorSupport::colors256},
    {16, ColorSupport::colors16},
    {8, ColorSupport::colors8},
};

// Backgrounds that a monochrome display shows as black on light grey:
// green, cyan, brown and light grey. The program maps attributes this way
// itself when it knows the display is monochrome; the terminal may be
// monochrome when the program drew for colour.
constexpr bool LIGHT_BACKGROUND[8] = {false, false, true, true, false, false, true, true};

int nearest_level(int value)
{
    const auto* nearest = std::min_element(std::begin(CUBE_LEVELS), std::end(CUBE_LEVELS), [value](int a, int b) {
        return std::abs(a - value) < std::abs(b - value);
    });
    return static_cast<int>(nearest - std::begin(CUBE_LEVELS));
}

// No colour: light backgrounds as reverse video, intensity as bold except
// for dark grey, which a monochrome display shows as normal text.
TermStyle monochrome_style(uint8_t attr)
{
    const bool blink = (attr & 0x80) != 0;
    if (LIGHT_BACKGROUND[(attr >> 4) & 0x07]) {
        return {-1, -1, false, blink, true};
    }
    const bool bright = (attr & 0x08) != 0 && (attr & 0x0F) != 0x08;
    return {-1, -1, bright, blink, false};
}

}  // namespace

ColorSupport color_support(int colors, const char* no_color)
{
    if (no_color != nullptr && *no_color != '\0') {
        return ColorSupport::monochrome;
    }
    for (const Threshold& t : THRESHOLDS) {
        if (colors >= t.colors) {
            return t.support;
        }
    }
    return ColorSupport::monochrome;
}

int xterm_cube_index(Rgb color)
{
    return 16 + 36 * nearest_level(color.r) + 6 * nearest_level(color.g) + nearest_level(color.b);
}

TermStyle term_style(uint8_t attr, ColorSupport support)
{
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    const bool blink = (attr & 0x80) != 0;
    const bool bright = (fg & 0x08) != 0;
    switch (support) {
    case ColorSupport::monochrome:
        break;
    case ColorSupport::colors8:
        // Eight colours: the bright ones as their base colour in bold.
        return {ANSI_OF_VGA[fg & 0x07], ANSI_OF_VGA[bg], bright, blink, false};
    case ColorSupport::colors16:
        return {ANSI_OF_VGA[fg & 0x07] + (bright ? 8 : 0), ANSI_OF_VGA[bg], false, blink, false};
    case ColorSupport::colors256:
        // The cube, not colours 0-15: those follow the terminal's theme.
        return {xterm_cube_index(PALETTE[fg]), xterm_cube_index(PALETTE[bg]), false, blink, false};
    }
    return monochrome_style(attr);
}

const std::array<Rgb, 16>& vga_palette() { return PALETTE; }

}  // namespace host
