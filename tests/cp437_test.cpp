/*
 * Checks the table behind host::cp437_glyph, which gives a code page 437 byte a Unicode code
 * point, a terminal line-drawing letter and an ASCII fallback. Hand-picked bytes and the four
 * border styles are compared with literal values, while loops over byte ranges check rules that
 * hold across the table. The tests share no state, so they can run alone or in any order.
 */
#include "platform/host/terminal/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace {

struct Known {
    uint8_t byte;
    char32_t glyph;
    // Zero means the glyph has no line-drawing letter. Different glyphs may share one: DAh and C9h
    // are both 'l'.
    char acs;
};

TEST(Cp437, KnownGlyphs)
{
    const Known known[] = {
        // single, double and mixed borders
        {0xDA, U'┌', 'l'}, {0xC4, U'─', 'q'}, {0xBF, U'┐', 'k'},
        {0xB3, U'│', 'x'}, {0xC0, U'└', 'm'}, {0xD9, U'┘', 'j'},
        {0xC9, U'╔', 'l'}, {0xCD, U'═', 'q'}, {0xBB, U'╗', 'k'},
        {0xBA, U'║', 'x'}, {0xC8, U'╚', 'm'}, {0xBC, U'╝', 'j'},
        {0xD5, U'╒', 'l'}, {0xB8, U'╕', 'k'}, {0xD4, U'╘', 'm'}, {0xBE, U'╛', 'j'},
        {0xD6, U'╓', 'l'}, {0xB7, U'╖', 'k'}, {0xD3, U'╙', 'm'}, {0xBD, U'╜', 'j'},
        {0xC5, U'┼', 'n'}, {0xC3, U'├', 't'}, {0xB4, U'┤', 'u'}, {0xC2, U'┬', 'w'}, {0xC1, U'┴', 'v'},
        // blocks and shades
        {0xDC, U'▄', '0'}, {0xDD, U'▌', '0'}, {0xDE, U'▐', '0'}, {0xDF, U'▀', '0'}, {0xDB, U'█', '0'},
        {0xB0, U'░', 'a'}, {0xB1, U'▒', 'a'}, {0xB2, U'▓', 'a'},
        // the PC's glyphs for control codes
        {0x00, U' ', 0}, {0x01, U'☺', 0}, {0x02, U'☻', 0},
        {0x03, U'♥', 0}, {0x04, U'♦', '`'}, {0x07, U'•', '~'},
        {0x0D, U'♪', 0}, {0x10, U'►', '+'}, {0x18, U'↑', '-'}, {0x19, U'↓', '.'}, {0x1A, U'→', '+'},
        {0x1B, U'←', ','}, {0x1F, U'▼', '.'}, {0x7F, U'⌂', 0},
        // letters and signs
        {0x41, U'A', 0}, {0x80, U'Ç', 0}, {0x81, U'ü', 0}, {0x9C, U'£', '}'}, {0x9E, U'₧', 0}, {0xE1, U'ß', 0},
        {0xE3, U'π', '{'}, {0xEA, U'Ω', 0}, {0xF1, U'±', 'g'}, {0xF8, U'°', 'f'}, {0xFB, U'√', 0},
        {0xFE, U'■', 0}, {0xFF, U'\u00A0', 0},
    };
    for (const Known& k : known) {
        // int{} makes a failure print the byte as a hex number; streamed as uint8_t it would come
        // out as a raw character.
        EXPECT_EQ(host::cp437_glyph(k.byte).code_point, k.glyph) << std::hex << int{k.byte};
        EXPECT_EQ(host::cp437_glyph(k.byte).acs, k.acs) << std::hex << int{k.byte};
    }
}

// Each border set's 13 characters, as the screen layer draws them: corners,
// edges, cross and junctions. Every style draws with the single-line letters.
TEST(Cp437, EveryLineStyleHasTheSingleLineDrawingLetters)
{
    constexpr std::string_view letters = "lqkxxmqjntuwv";
    // Column i of each row must map to letters[i]: column 8 holds the crosses C5h, CEh, D7h and
    // D8h, all 'n'. Edges appear twice, as top and bottom or left and right, so a new column needs
    // a letter at the same index.
    const uint8_t styles[4][13] = {
        {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9, 0xC5, 0xC3, 0xB4, 0xC2, 0xC1},
        {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC, 0xCE, 0xCC, 0xB9, 0xCB, 0xCA},
        {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD, 0xD7, 0xC7, 0xB6, 0xD2, 0xD0},
        {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE, 0xD8, 0xC6, 0xB5, 0xD1, 0xCF},
    };
    for (const auto& style : styles) {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            EXPECT_EQ(host::cp437_glyph(style[i]).acs, letters[i]) << std::hex << int{style[i]};
        }
    }
}

TEST(Cp437, AsciiRangeIsItself)
{
    // Stops before 7Fh, which shows as U+2302 and not as itself.
    for (unsigned b = 0x20; b < 0x7F; ++b) {
        const host::Cp437Glyph& g = host::cp437_glyph(static_cast<uint8_t>(b));
        EXPECT_EQ(g.code_point, b);
        EXPECT_EQ(g.acs, 0) << b;
        EXPECT_EQ(static_cast<unsigned char>(g.ascii), b);
    }
}

TEST(Cp437, EveryByteHasItsOwnPrintableGlyph)
{
    std::set<char32_t> seen;
    // The counter is wider than a byte because a uint8_t would wrap from 255 to 0 and never end
    // the loop.
    for (unsigned b = 0; b < 256; ++b) {
        const char32_t cp = host::cp437_glyph(static_cast<uint8_t>(b)).code_point;
        // Nothing sent to the terminal may be a control character.
        EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << std::hex << b;
        // 00h shows as a space, like 20h; every other glyph is distinct.
        if (b != 0x00) {
            // insert gives false for a code point already seen. FFh passes beside 20h because it
            // is U+00A0, not U+0020.
            EXPECT_TRUE(seen.insert(cp).second) << std::hex << b;
        }
    }
}

TEST(Cp437, FallbacksArePrintableAsciiAndLineDrawingLetters)
{
    constexpr std::string_view vt100_letters = "`afghijklmnopqrstuvwxyz{|}~+,-.0";
    for (unsigned b = 0; b < 256; ++b) {
        const host::Cp437Glyph& g = host::cp437_glyph(static_cast<uint8_t>(b));
        EXPECT_TRUE(g.ascii >= 0x20 && g.ascii <= 0x7E) << std::hex << b;
        // Zero needs its own test: the view leaves out the literal's terminating NUL, so find
        // would not match it.
        EXPECT_TRUE(g.acs == 0 || vt100_letters.find(g.acs) != std::string_view::npos) << std::hex << b;
    }
}

}  // namespace
