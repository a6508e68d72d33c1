/*
 * Checks how VGA attribute bytes become terminal styles at each level of colour support, and the
 * palette, cube and support functions behind them. The style tests are tables of attribute and
 * expected style, run through expect_styles; the remaining tests call the host functions directly.
 */
#include "platform/host/terminal/vga_palette.h"

#include <gtest/gtest.h>

namespace {

using host::ColorSupport;
using host::TermStyle;

// The style's values stand in the order foreground, background, bold, blink, reverse.
struct Case {
    uint8_t attr;
    TermStyle style;
};

void expect_styles(ColorSupport support, std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        const TermStyle s = host::term_style(c.attr, support);
        // The attribute is widened to int because a uint8_t would print as a character.
        EXPECT_EQ(s, c.style) << std::hex << "attr " << int{c.attr} << ": fg " << std::dec << s.fg << " bg " << s.bg
                              << " bold " << s.bold << " blink " << s.blink << " reverse " << s.reverse;
    }
}

TEST(VgaPalette, SixteenColours)
{
    // VGA numbers have blue as 1 and red as 4, terminal numbers the reverse, so the two bits
    // change places. In 0x1E the foreground E (8 + 4 + 2) becomes 8 + 1 + 2 = 11 and the
    // background 1 becomes 4. Bit 7 is blink, not a bright background: 0x9E has the colours of
    // 0x1E.
    expect_styles(ColorSupport::colors16, {
        {0x1E, {11, 4, false, false, false}},  // yellow on blue
        {0x1F, {15, 4, false, false, false}},  // white on blue
        {0x4F, {15, 1, false, false, false}},  // white on red
        {0x4E, {11, 1, false, false, false}},  // yellow on red
        {0x70, {0, 7, false, false, false}},   // black on light grey
        {0x07, {7, 0, false, false, false}},
        {0x0F, {15, 0, false, false, false}},
        {0x08, {8, 0, false, false, false}},   // dark grey
        {0x9E, {11, 4, false, true, false}},   // blinking yellow on blue
        {0x13, {6, 4, false, false, false}},   // cyan on blue
        {0x1D, {13, 4, false, false, false}},  // light magenta on blue
        {0x41, {4, 1, false, false, false}},   // blue on red
        {0x0A, {10, 0, false, false, false}},  // light green
        {0x6C, {9, 3, false, false, false}},   // light red on brown
        {0x3B, {14, 6, false, false, false}},  // light cyan on cyan
    });
}

TEST(VgaPalette, EightColoursShowIntensityAsBold)
{
    // Colour numbers stop at 7, so the intensity bit moves to bold: the foreground C of 0x6C is 8
    // + 4, which gives red, 1, with bold set. Dark grey, 0x08, becomes bold black.
    expect_styles(ColorSupport::colors8, {
        {0x1E, {3, 4, true, false, false}},
        {0x1F, {7, 4, true, false, false}},
        {0x4F, {7, 1, true, false, false}},
        {0x70, {0, 7, false, false, false}},
        {0x07, {7, 0, false, false, false}},
        {0x08, {0, 0, true, false, false}},
        {0x9E, {3, 4, true, true, false}},
        {0x13, {6, 4, false, false, false}},
        {0x1D, {5, 4, true, false, false}},
        {0x41, {4, 1, false, false, false}},
        {0x0A, {2, 0, true, false, false}},
        {0x6C, {1, 3, true, false, false}},
    });
}

TEST(VgaPalette, TwoHundredFiftySixColoursUseTheVgaPaletteFromTheCube)
{
    // Each colour is the cube entry nearest to its VGA value, 16 + 36r + 6g + b with levels 0 to
    // 5. Yellow FFFF55 has levels 5, 5, 1, which gives 16 + 180 + 30 + 1 = 227; blue 0000AA has 0,
    // 0, 3, which gives 19.
    expect_styles(ColorSupport::colors256, {
        {0x1E, {227, 19, false, false, false}},
        {0x1F, {231, 19, false, false, false}},
        {0x4F, {231, 124, false, false, false}},
        {0x70, {16, 145, false, false, false}},
        {0x07, {145, 16, false, false, false}},
        {0x08, {59, 16, false, false, false}},
        {0x9E, {227, 19, false, true, false}},
        {0x13, {37, 19, false, false, false}},
        {0x1D, {207, 19, false, false, false}},
        {0x41, {19, 124, false, false, false}},
        {0x0A, {83, 16, false, false, false}},
        {0x6C, {203, 130, false, false, false}},  // brown is AA5500, not yellow
        {0x52, {34, 127, false, false, false}},
        {0x09, {63, 16, false, false, false}},
        {0x0B, {87, 16, false, false, false}},
    });
}

TEST(VgaPalette, MonochromeHasNoColourOnlyBoldBlinkAndReverse)
{
    // Both colours stay -1 in every row. Backgrounds 2, 3, 6 and 7, those with the green bit,
    // become reverse and lose the intensity, as 0x6F shows; blue and red backgrounds vanish, so
    // 0x4F is plain bold.
    expect_styles(ColorSupport::monochrome, {
        {0x07, {-1, -1, false, false, false}},
        {0x0F, {-1, -1, true, false, false}},
        {0x70, {-1, -1, false, false, true}},
        {0xF0, {-1, -1, false, true, true}},
        {0x87, {-1, -1, false, true, false}},
        {0x8F, {-1, -1, true, true, false}},
        // Attributes drawn for colour, as a monochrome display shows them.
        {0x08, {-1, -1, false, false, false}},  // dark grey is normal text
        {0x0A, {-1, -1, true, false, false}},
        {0x1E, {-1, -1, true, false, false}},
        {0x1F, {-1, -1, true, false, false}},
        {0x4F, {-1, -1, true, false, false}},
        {0x13, {-1, -1, false, false, false}},
        {0x9E, {-1, -1, true, true, false}},
        {0x30, {-1, -1, false, false, true}},   // cyan background
        {0x2B, {-1, -1, false, false, true}},   // green background
        {0x6F, {-1, -1, false, false, true}},   // brown background
        {0x7F, {-1, -1, false, false, true}},
    });
}

TEST(VgaPalette, PaletteValues)
{
    // The index is the VGA number, so 1 is blue and 4 is red, not the terminal's order. Entry 6
    // has its green halved, which makes it brown.
    const auto& p = host::vga_palette();
    EXPECT_EQ(p[0], (host::Rgb{0x00, 0x00, 0x00}));
    EXPECT_EQ(p[1], (host::Rgb{0x00, 0x00, 0xAA}));
    EXPECT_EQ(p[4], (host::Rgb{0xAA, 0x00, 0x00}));
    EXPECT_EQ(p[6], (host::Rgb{0xAA, 0x55, 0x00}));
    EXPECT_EQ(p[7], (host::Rgb{0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(p[8], (host::Rgb{0x55, 0x55, 0x55}));
    EXPECT_EQ(p[14], (host::Rgb{0xFF, 0xFF, 0x55}));
    EXPECT_EQ(p[15], (host::Rgb{0xFF, 0xFF, 0xFF}));
}

TEST(VgaPalette, CubeIndexIsTheNearestEntry)
{
    EXPECT_EQ(host::xterm_cube_index({0x00, 0x00, 0x00}), 16);
    EXPECT_EQ(host::xterm_cube_index({0xFF, 0xFF, 0xFF}), 231);
    // 5F, 87 and AF are exactly levels 1, 2 and 3 of the cube, so the result is 67.
    EXPECT_EQ(host::xterm_cube_index({0x5F, 0x87, 0xAF}), 16 + 36 * 1 + 6 * 2 + 3);
    // 2F lies nearer 00 than 5F; 30 nearer 5F.
    EXPECT_EQ(host::xterm_cube_index({0x2F, 0x30, 0x00}), 16 + 6 * 1);
}

TEST(VgaPalette, ColourSupportFromTheTerminal)
{
    struct Case {
        int colors;
        const char* no_color;
        ColorSupport expected;
    };
    // Counts between two steps fall to the lower one: 15 gives 8 colours and 88 gives 16. A
    // no_color of 1 wins over the 256 colours of the terminal.
    for (const Case c : {Case{-1, nullptr, ColorSupport::monochrome}, Case{2, nullptr, ColorSupport::monochrome},
                         Case{8, nullptr, ColorSupport::colors8}, Case{15, nullptr, ColorSupport::colors8},
                         Case{16, nullptr, ColorSupport::colors16}, Case{88, nullptr, ColorSupport::colors16},
                         Case{256, nullptr, ColorSupport::colors256}, Case{1 << 24, nullptr, ColorSupport::colors256},
                         Case{256, "1", ColorSupport::monochrome}, Case{256, "", ColorSupport::colors256}}) {
        EXPECT_EQ(host::color_support(c.colors, c.no_color), c.expected) << c.colors;
    }
}

}  // namespace
