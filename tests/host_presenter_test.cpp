// What the host shows of the video store: glyphs and styles per cell, the
// screen's place in the terminal, the size notice, the cursor and the bell,
// on a surface that records what it was asked to show.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host/terminal/presenter.h"

namespace {

using host::Capabilities;
using host::ColorSupport;
using host::ShownCell;

// Keeps the cells it is given as the store's bytes, and what it was told
// each cell showed before.
class RecordingSurface : public host::Surface {
public:
    // The size this fake terminal reports. At 25 by 80 the screen fits exactly, so unless a test
    // changes these, terminal positions equal store positions.
    int rows = 25;
    int cols = 80;
    // Keyed by terminal row and column, holding character and attribute. Rewriting a position
    // leaves size() unchanged, so size() counts distinct positions, while cells_put also counts
    // repeats.
    std::map<std::pair<int, int>, std::pair<uint8_t, uint8_t>> cells;
    std::map<std::pair<int, int>, std::string> texts;
    int erases = 0;
    int updates = 0;
    int bells = 0;
    // The value of bells at the latest update(). It equals bells only if no bell has sounded since
    // that update, which is how a test can tell that the bell went out with it.
    int bells_after_update = 0;
    int cells_put = 0;
    // Cells put whose previous content was given and differs from it.
    int cells_changed = 0;
    // Sticky: one wrong claim about a cell's previous content keeps it true until the surface is
    // replaced.
    bool before_wrong = false;
    int cursor_row = -1;
    int cursor_col = -1;
    bool cursor_visible = true;

    std::pair<uint8_t, uint8_t> at(int row, int col) const
    {
        const auto found = cells.find({row, col});
        // A cell not written since the last erase reads as '?' with attribute 0, so a claim that
        // it held ordinary content counts as wrong.
        return found == cells.end() ? std::pair<uint8_t, uint8_t>{'?', 0} : found->second;
    }
    std::string text_at(int row, int col) const
    {
        const auto found = texts.find({row, col});
        return found == texts.end() ? std::string{} : found->second;
    }

    std::pair<int, int> size() override { return {rows, cols}; }
    void erase() override
    {
        ++erases;
        cells.clear();
        texts.clear();
    }
    // Both spans hold character and attribute bytes in turn, starting at the given column. An
    // empty `before` means the old content is not known; otherwise it must be at least as long as
    // `shown`, since it is indexed alike without a check.
    void put_cells(int row, int col, std::span<const uint8_t> shown, std::span<const uint8_t> before) override
    {
        // Steps one cell, two bytes, at a time: byte 6 belongs to the fourth cell, col + 3.
        // Writing the test as i + 1 < size avoids unsigned wraparound on an empty span and ignores
        // an odd last byte.
        for (std::size_t i = 0; i + 1 < shown.size(); i += 2) {
            const std::pair<int, int> where{row, col + static_cast<int>(i / 2)};
            const std::pair<uint8_t, uint8_t> cell{shown[i], shown[i + 1]};
            if (!before.empty()) {
                const std::pair<uint8_t, uint8_t> was{before[i], before[i + 1]};
                // Must run before the cell is stored below; afterwards at() would return the new
                // content and the check would compare against the wrong thing.
                before_wrong = before_wrong || was != at(where.first, where.second);
                cells_changed += was != cell ? 1 : 0;
            }
            cells[where] = cell;
            ++cells_put;
        }
    }
    void put_text(int row, int col, std::string_view text) override { texts[{row, col}] = std::string(text); }
    void place_cursor(int row, int col, bool visible) override
    {
        cursor_row = row;
        cursor_col = col;
        cursor_visible = visible;
    }
    void sound_bell() override { ++bells; }
    void update() override
    {
        ++updates;
        // Copied here, not in sound_bell(), so that a bell sounded after the update leaves the two
        // counts different.
        bells_after_update = bells;
    }
};

constexpr Capabilities UNICODE_256{true, ColorSupport::colors256, false};

// ---------------------------------------------------------------------------
// Cells

struct GlyphCase {
    uint8_t byte;
    bool unicode;
    char32_t ch;
    // Letter of the VT100 line-drawing set, where l is a top left corner, x a vertical and q a
    // horizontal line; 0 when the cell has none.
    char line_drawing;
};

TEST(ShownCellGlyph, UnicodeInUtf8AndLineDrawingOrAsciiOtherwise)
{
    const GlyphCase cases[] = {
        {0xC9, true, U'╔', 0},  {0xC9, false, U'+', 'l'}, {0xB3, true, U'│', 0},  {0xB3, false, U'|', 'x'},
        {0xC4, false, U'-', 'q'}, {0x01, true, U'☺', 0},  {0x01, false, U'o', 0}, {0x82, true, U'é', 0},
        {0x82, false, U'e', 0}, {'A', false, U'A', 0},   {0x00, true, U' ', 0},
    };
    for (const GlyphCase& c : cases) {
        Capabilities caps = UNICODE_256;
        caps.unicode = c.unicode;
        const ShownCell cell = host::shown_cell(c.byte, 0x07, caps);
        // The braces turn the byte into an int, so a failure prints a number and not a raw
        // character.
        EXPECT_EQ(cell.ch, c.ch) << "byte " << int{c.byte} << " unicode " << c.unicode;
        EXPECT_EQ(cell.line_drawing, c.line_drawing) << "byte " << int{c.byte} << " unicode " << c.unicode;
    }
}

TEST(ShownCellStyle, TakesTheTerminalsColours)
{
    for (const ColorSupport support : {ColorSupport::colors8, ColorSupport::colors16, ColorSupport::colors256,
                                       ColorSupport::monochrome}) {
        for (const uint8_t attr : {0x07, 0x1E, 0x06, 0x70, 0x9E, 0x08}) {
            const Capabilities caps{true, support, false};
            EXPECT_EQ(host::shown_cell('x', attr, caps).style, host::term_style(attr, support))
                << "attr " << int{attr} << " support " << static_cast<int>(support);
        }
    }
}

TEST(ShownCellStyle, DirectColourTerminalsGetTheVgaPaletteItself)
{
    const Capabilities direct{true, ColorSupport::colors256, true};
    // Attribute 0x16 splits into foreground 6 and background 1. Foreground 6 is the VGA's brown,
    // AA5500, with green at half the strength of red and not an even dark yellow.
    const ShownCell brown_on_blue = host::shown_cell('x', 0x16, direct);
    EXPECT_EQ(brown_on_blue.style.fg, 0xAA5500);
    EXPECT_EQ(brown_on_blue.style.bg, 0x0000AA);
    // In 0x8F bit 7 is blink, bits 4 to 6 give background 0 and the low four bits give foreground
    // 15, white. Blink must not leak into the background as a bright colour.
    const ShownCell blinking = host::shown_cell('x', 0x8F, direct);
    EXPECT_EQ(blinking.style.fg, 0xFFFFFF);
    EXPECT_TRUE(blinking.style.blink);
    // Black stays black but is never a palette number.
    EXPECT_GE(blinking.style.bg, 0x10);
    EXPECT_LE(blinking.style.bg, 0x030303);
}

TEST(ShownCellStyle, DirectColourDoesNotOverrideNoColour)
{
    // Direct colour is claimed together with monochrome; the style must be the monochrome one, so
    // colour support has to be looked at before the direct flag.
    const Capabilities direct_but_mono{true, ColorSupport::monochrome, true};
    EXPECT_EQ(host::shown_cell('x', 0x1E, direct_but_mono).style, host::term_style(0x1E, ColorSupport::monochrome));
}

// ---------------------------------------------------------------------------
// The presenter

class PresenterTest : public ::testing::Test {
protected:
    RecordingSurface surface;
    pc::TextMode screen;

    // Each call gives a presenter that has shown nothing yet, so its first present erases and
    // sends the whole screen. It works on the fixture's surface, where the tests read the results.
    host::Presenter presenter() { return host::Presenter(surface); }
};

TEST_F(PresenterTest, ShowsEveryCellOfTheStore)
{
    screen.put(0, 0, 0xC9, 0x1E);
    screen.put(24, 79, 'Z', 0x4F);
    auto shown = presenter();
    shown.present(screen);
    EXPECT_EQ(surface.cells.size(), 25u * 80u);
    EXPECT_EQ(surface.at(0, 0), (std::pair<uint8_t, uint8_t>{0xC9, 0x1E}));
    EXPECT_EQ(surface.at(24, 79), (std::pair<uint8_t, uint8_t>{'Z', 0x4F}));
    EXPECT_EQ(surface.updates, 1);
}

struct ChangeCase {
    const char* name;
    std::vector<std::pair<int, int>> cells;  // changed between two presents
    // The stretch runs from the first to the last changed cell of a row, unchanged ones between
    // included. Columns 10 and 12 of row 1 send 3 cells, and column 40 of row 2 sends 1, making 4.
    int put;                                 // cells sent for the second
};

TEST_F(PresenterTest, OnlyTheChangedStretchOfEachChangedRowIsSent)
{
    const ChangeCase cases[] = {
        {"nothing", {}, 0},
        {"one cell", {{3, 7}}, 1},
        {"the first and last cell of a row", {{5, 0}, {5, 79}}, 80},
        {"two rows", {{1, 10}, {1, 12}, {2, 40}}, 4},
        {"the bottom right cell", {{24, 79}}, 1},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        surface = RecordingSurface{};
        pc::TextMode screen_now;
        auto shown = presenter();
        shown.present(screen_now);
        // Drops the 2000 cells of the first present, so that only the second one is counted.
        surface.cells_put = 0;
        for (const auto& [row, col] : c.cells) {
            screen_now.put(row, col, 'x', 0x1E);
        }
        shown.present(screen_now);
        EXPECT_EQ(surface.cells_put, c.put);
        // This count is not reset after the first present, so it also requires that the full first
        // painting gave no previous content; otherwise its cells would be counted here or set
        // before_wrong.
        EXPECT_EQ(surface.cells_changed, static_cast<int>(c.cells.size()));
        EXPECT_FALSE(surface.before_wrong);
        EXPECT_EQ(surface.erases, 1);
        for (const auto& [row, col] : c.cells) {
            EXPECT_EQ(surface.at(row, col), (std::pair<uint8_t, uint8_t>{'x', 0x1E}));
        }
    }
}

TEST_F(PresenterTest, AnAttributeChangeAloneIsAChange)
{
    auto shown = presenter();
    shown.present(screen);
    surface.cells_put = 0;
    // Writes back the same character, leaving the attribute as the only difference; a comparison
    // of characters alone would send nothing.
    screen.put(9, 9, screen.char_at(9, 9), 0x4F);
    shown.present(screen);
    EXPECT_EQ(surface.cells_put, 1);
    EXPECT_EQ(surface.at(9, 9).second, 0x4F);
}

TEST_F(PresenterTest, TheInvisibleRowIsNeverShown)
{
    // Row 25 is the store's 26th row, just below the visible 25. The terminal is made 40 rows high
    // so that there would be space for it to appear.
    screen.put(25, 0, 'X', 0x07);
    surface.rows = 40;
    auto shown = presenter();
    shown.present(screen);
    for (const auto& [at, cell] : surface.cells) {
        EXPECT_NE(cell.first, 'X') << "row " << at.first;
    }
}

struct LayoutCase {
    int rows;
    int cols;
    int top;
    int left;
};

TEST_F(PresenterTest, CentresTheScreenInALargerTerminal)
{
    // The margin is half the spare space, rounded down: 31 rows give (31 - 25) / 2 = 3 and 100
    // columns give 10. With one spare row or column the margin is 0 and the spare one stays at the
    // bottom or right.
    const LayoutCase cases[] = {{25, 80, 0, 0}, {31, 100, 3, 10}, {26, 81, 0, 0}, {50, 200, 12, 60}};
    screen.put(0, 0, 'A', 0x07);
    screen.put(24, 79, 'B', 0x07);
    for (const LayoutCase& c : cases) {
        surface = RecordingSurface{};
        surface.rows = c.rows;
        surface.cols = c.cols;
        auto shown = presenter();
        shown.present(screen);
        EXPECT_EQ(surface.at(c.top, c.left).first, 'A') << c.rows << "x" << c.cols;
        EXPECT_EQ(surface.at(c.top + 24, c.left + 79).first, 'B') << c.rows << "x" << c.cols;
        EXPECT_EQ(surface.cells.size(), 25u * 80u);
    }
}

TEST_F(PresenterTest, ATerminalTooSmallShowsOnlyTheNotice)
{
    // Two rows short, one row short but also a column too narrow, one column too narrow, and wide
    // but far too low. 24 by 80 is left out because the screen is still shown at that size.
    const std::pair<int, int> sizes[] = {{23, 80}, {24, 79}, {25, 79}, {10, 200}};
    for (const auto& [rows, cols] : sizes) {
        surface = RecordingSurface{};
        surface.rows = rows;
        surface.cols = cols;
        auto shown = presenter();
        shown.present(screen);
        EXPECT_TRUE(surface.cells.empty());
        EXPECT_EQ(surface.text_at(0, 0), host::size_notice(rows, cols));
        EXPECT_EQ(surface.text_at(1, 0), "enlarge the window to 80x25, or press Ctrl-C to quit");
        EXPECT_FALSE(surface.cursor_visible);
    }
    // The arguments are rows then columns, but the text says columns by rows, so (20, 60) reads
    // 60x20.
    EXPECT_EQ(host::size_notice(20, 60), "Quorvelle needs an 80x25 terminal; this one is 60x20");
}

// How to go on, on as many rows as the width needs, words kept whole where
// they fit; a terminal of one row has room for the notice alone.
TEST_F(PresenterTest, TheAdviceUnderTheNoticeWrapsAtWords)
{
    using Lines = std::vector<std::string>;
    // The advice is exactly 52 characters long, so a line may fill the last column.
    EXPECT_EQ(host::size_advice(52), (Lines{"enlarge the window to 80x25, or press Ctrl-C to quit"}));
    // The first line has 28 characters; adding " or" would make 31, over the 30 allowed.
    EXPECT_EQ(host::size_advice(30), (Lines{"enlarge the window to 80x25,", "or press Ctrl-C to quit"}));
    // "to quit" is exactly 7 characters and stays together, while "or press" would need 8 and is
    // split.
    EXPECT_EQ(host::size_advice(7),
              (Lines{"enlarge", "the", "window", "to", "80x25,", "or", "press", "Ctrl-C", "to quit"}));
    // A word longer than the width is cut to it and its rest dropped, not carried to the next
    // line: "enlarge" becomes "enla".
    EXPECT_EQ(host::size_advice(4), (Lines{"enla", "the", "wind", "to", "80x2", "or", "pres", "Ctrl", "to", "quit"}));
    // The notice takes one of the two rows, so only the first of the two advice lines is shown and
    // the second is left out.
    surface.rows = 2;
    surface.cols = 30;
    auto shown = presenter();
    shown.present(screen);
    EXPECT_EQ(surface.text_at(1, 0), "enlarge the window to 80x25,");
    EXPECT_EQ(surface.texts.size(), 2u);
    surface = RecordingSurface{};
    surface.rows = 1;
    surface.cols = 70;
    auto one_row = presenter();
    one_row.present(screen);
    EXPECT_EQ(surface.texts.size(), 1u);
}

// Exactly one row short, the screen shows without its top row, which holds
// only the paper's tractor line; centred across a wider terminal. Handed to
// an interpreter it shows from its top row, where the shell's banner is.
struct ShortCase {
    int cols;
    bool centred;
    int first_row;  // of the store, on the terminal's top row
    int left;
};

TEST_F(PresenterTest, ATerminalOneRowShortShowsTheScreenWithoutItsTopRow)
{
    // Centred, 100 columns leave a margin of 10 and the store's row 1 comes first. Not centred,
    // the screen stays at column 0 however wide the terminal is, and it is the bottom row that
    // gets lost.
    const ShortCase cases[] = {{80, true, 1, 0}, {100, true, 1, 10}, {80, false, 0, 0}, {101, false, 0, 0}};
    for (int row = 0; row < 25; ++row) {
        // Labels the rows 'A' to 'Y' in their first column, so the letter on a terminal row tells
        // which store row landed there. With first_row 1 the top shows 'B'.
        screen.put(row, 0, static_cast<uint8_t>('A' + row), 0x07);
    }
    screen.cursor_row = 10;
    screen.cursor_col = 20;
    screen.cursor_start = 0x06;
    for (const ShortCase& c : cases) {
        surface = RecordingSurface{};
        surface.rows = 24;
        surface.cols = c.cols;
        auto shown = presenter();
        shown.set_centred(c.centred);
        shown.present(screen);
        const std::string where = std::to_string(c.cols) + (c.centred ? " centred" : " at the left");
        EXPECT_TRUE(surface.texts.empty()) << where;
        EXPECT_EQ(surface.cells.size(), 24u * 80u) << where;
        for (int row = 0; row < 24; ++row) {
            EXPECT_EQ(surface.at(row, c.left).first, 'A' + c.first_row + row) << where << ", row " << row;
        }
        // The cursor moves with the rows: store row 10 is terminal row 9 when the top row is
        // dropped, and stays 10 when it is not.
        EXPECT_EQ(surface.cursor_row, 10 - c.first_row) << where;
        EXPECT_EQ(surface.cursor_col, c.left + 20) << where;
        EXPECT_TRUE(surface.cursor_visible) << where;
    }
}

TEST_F(PresenterTest, OneRowShortTheCursorOnTheTopRowCannotShow)
{
    surface.rows = 24;
    screen.cursor_row = 0;
    screen.cursor_col = 5;
    screen.cursor_start = 0x06;
    // set_centred is not called, so this also relies on a new presenter being centred, the mode
    // that drops the top row.
    auto shown = presenter();
    shown.present(screen);
    EXPECT_FALSE(surface.cursor_visible);
    screen.cursor_row = 24;
    // Only the cursor moves between the two presents, so it must be placed again even when no cell
    // has changed. Store row 24 lands on 24 - 1 = 23.
    shown.present(screen);
    EXPECT_TRUE(surface.cursor_visible);
    EXPECT_EQ(surface.cursor_row, 23);
}

TEST_F(PresenterTest, TheNoticeIsCutToANarrowTerminal)
{
    surface.rows = 5;
    surface.cols = 12;
    auto shown = presenter();
    shown.present(screen);
    // Twelve columns hold just "Needs 80x25,"; the part giving the actual size is cut off.
    EXPECT_EQ(surface.text_at(0, 0), "Needs 80x25,");
    EXPECT_EQ(host::size_notice(10, 50), "Needs 80x25, is 50x10");
}

// The whole notice as long as it fits to the last column; one column less
// and the short one shows.
TEST_F(PresenterTest, TheNoticeAtItsBoundaryWidth)
{
    const std::string full = "Quorvelle needs an 80x25 terminal; this one is 52x10";
    // Guards the table below: its widths 52 and 51 mean the boundary only while the full text is
    // 52 characters long.
    ASSERT_EQ(full.size(), 52u);
    const std::pair<int, std::string> cases[] = {{52, full}, {51, "Needs 80x25, is 51x10"}};
    for (const auto& [cols, notice] : cases) {
        surface = RecordingSurface{};
        surface.rows = 10;
        surface.cols = cols;
        auto shown = presenter();
        shown.present(screen);
        EXPECT_EQ(surface.text_at(0, 0), notice) << cols << " columns";
    }
}

TEST_F(PresenterTest, EnlargingBringsTheScreenBackAndSizeChangesEraseOnlyThen)
{
    surface.rows = 20;
    surface.cols = 60;
    auto shown = presenter();
    shown.present(screen);
    EXPECT_EQ(surface.erases, 1);

    // The size changes under the same presenter, which must ask for it again at each present. The
    // second erase is what removes the notice.
    surface.rows = 25;
    surface.cols = 80;
    shown.present(screen);
    EXPECT_EQ(surface.erases, 2);
    EXPECT_TRUE(surface.texts.empty());
    EXPECT_EQ(surface.cells.size(), 25u * 80u);

    // Nothing changed: nothing is erased and nothing sent.
    const int put = surface.cells_put;
    shown.present(screen);
    shown.present(screen);
    EXPECT_EQ(surface.erases, 2);
    EXPECT_EQ(surface.cells_put, put);
}

TEST_F(PresenterTest, RepaintResendsEverythingOnce)
{
    auto shown = presenter();
    shown.present(screen);
    EXPECT_EQ(surface.erases, 1);  // the terminal's content is unknown at the start
    shown.present(screen);
    EXPECT_EQ(surface.erases, 1);
    shown.repaint();
    // Set to zero so that the 2000 cells expected below come from the repaint alone; the store has
    // not changed.
    surface.cells_put = 0;
    shown.present(screen);
    EXPECT_EQ(surface.erases, 2);
    EXPECT_EQ(surface.cells_put, 25 * 80);
    shown.present(screen);
    EXPECT_EQ(surface.erases, 2);
}

// Row and column are positions in the store, not on the terminal; start is the BIOS cursor's start
// byte.
struct CursorCase {
    int row;
    int col;
    uint8_t start;
    bool visible;
};

TEST_F(PresenterTest, TheBiosCursorIsTheTerminalCursor)
{
    const CursorCase cases[] = {
        {10, 20, 0x06, true},   // the normal underline shape
        {10, 20, 0x00, true},   // a block
        {10, 20, 0x20, false},  // bit 5: hidden
        {10, 20, 0x30, false},
        {10, 20, 0x3F, false},  // the Hercules way of hiding it
        {10, 20, 0x10, true},   // bit 4 alone does not hide it on a VGA
        {25, 0, 0x06, false},   // below the visible screen
        {0, 80, 0x06, false},
    };
    // Two spare rows and four spare columns give margins of 1 and 2. Store positions (25, 0) and
    // (0, 80) would still fall on this terminal, at (26, 2) and (1, 82), so they must be hidden
    // for lying outside the screen.
    surface.rows = 27;
    surface.cols = 84;
    for (const CursorCase& c : cases) {
        screen.cursor_row = c.row;
        screen.cursor_col = c.col;
        screen.cursor_start = c.start;
        auto shown = presenter();
        shown.present(screen);
        EXPECT_EQ(surface.cursor_visible, c.visible) << c.row << "," << c.col << " start " << int{c.start};
        // Hidden, it still stands there: screen readers follow it.
        if (c.row < 25 && c.col < 80) {
            EXPECT_EQ(surface.cursor_row, 1 + c.row);
            EXPECT_EQ(surface.cursor_col, 2 + c.col);
        }
    }
}

TEST_F(PresenterTest, TheBellSoundsOnceWithTheNextPresentInItsUpdate)
{
    auto shown = presenter();
    // Ringing only leaves a request; the surface hears nothing until the next present.
    shown.ring_bell();
    EXPECT_EQ(surface.bells, 0);
    shown.present(screen);
    EXPECT_EQ(surface.bells, 1);
    // The bell has to be sounded before present calls update(), or the count copied there would
    // still be 0.
    EXPECT_EQ(surface.bells_after_update, 1);
    shown.present(screen);
    // The request is used up by the first present, so a second one stays silent.
    EXPECT_EQ(surface.bells, 1);
}

}  // namespace
