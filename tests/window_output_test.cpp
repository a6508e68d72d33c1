/*
 * Checks that text output, cursor moves and scrolling act on the active window and stay inside its
 * interior. A test opens a window of known interior size, makes its calls, then compares screen
 * cells, attributes and cursor with fixed values, given relative to the window and converted by
 * the fixture. The window record and the screen each hold a cursor, and reading the cursor through
 * the fixture demands that the two agree. A copy of the store taken before a call and compared
 * afterwards shows that the call changed no cell.
 */
#include "screen/window_output.h"

#include <functional>
#include <string>

#include "screen/window.h"
#include "support/screen_checks.h"

namespace {

constexpr int TOP = 2;
constexpr int LEFT = 5;
constexpr int WINDOW_ATTR = 0x17;

// A single-line window whose interior, rows x cols, starts at screen cell
// (TOP + 1, LEFT + 1).
class OutputTest : public PatternedScreen {
protected:
    // The extra 1 on each far edge makes room for the border: 3 rows by 10 columns gives the
    // rectangle (2, 5)-(6, 16) with the interior (3, 6)-(5, 15). A failed ASSERT returns from this
    // helper only, so the calling test runs on.
    void open_interior(int rows, int cols)
    {
        ASSERT_NE(win_open(TOP, LEFT, TOP + rows + 1, LEFT + cols + 1, 0, 0x1F, WINDOW_ATTR), 0);
    }

    // Window-relative text of an interior row.
    std::string row_text(int row, int col, int count) const { return pc.text_at(TOP + 1 + row, LEFT + 1 + col, count); }
    uint8_t attr_in(int row, int col) const { return pc.attr_at(TOP + 1 + row, LEFT + 1 + col); }

    // The window cursor, window-relative; the screen cursor must agree.
    std::pair<int, int> cursor() const
    {
        // A window must be open, because active is dereferenced here. The record holds screen
        // coordinates, so the interior's origin is subtracted below: screen cell (4, 6) is
        // returned as (1, 0).
        const WindowRecord& w = *window_system.active;
        EXPECT_EQ(pc.screen.cursor_row, w.cursor_row);
        EXPECT_EQ(pc.screen.cursor_col, w.cursor_col);
        return {w.cursor_row - (TOP + 1), w.cursor_col - (LEFT + 1)};
    }
};

using Pos = std::pair<int, int>;

TEST_F(OutputTest, CharacterInTheLastColumnMovesTheCursorToTheNextRowAtOnce)
{
    open_interior(3, 10);
    EXPECT_EQ(win_write_string("0123456789"), WERR_NONE);
    EXPECT_EQ(row_text(0, 0, 10), "0123456789");
    EXPECT_EQ(cursor(), Pos(1, 0));
    EXPECT_EQ(attr_in(0, 9), WINDOW_ATTR);
}

// The two new lines put the cursor on row 2, the last one. The tenth letter then wraps past the
// bottom, so "first" scrolls off, the other lines move up one row, and the new bottom row takes
// the window attribute instead of the text attribute 0x4E.
TEST_F(OutputTest, FillingTheLastRowScrollsTheInteriorAndBlanksItInTheWindowAttribute)
{
    open_interior(3, 10);
    ASSERT_EQ(win_write_string("first\nsecond\n"), WERR_NONE);
    ASSERT_EQ(win_set_text_attr(0x4E), WERR_NONE);
    // Row TOP + 3 is the last interior row. LEFT + 11 is the right border and LEFT + 12 the first
    // column outside the window, so a scroll that reached too far right would change them.
    const auto border_right = pc.char_at(TOP + 3, LEFT + 11);
    const auto beside = pc.attr_at(TOP + 3, LEFT + 12);

    EXPECT_EQ(win_write_string("ABCDEFGHIJ"), WERR_NONE);

    EXPECT_EQ(row_text(0, 0, 10), "second    ");
    EXPECT_EQ(row_text(1, 0, 10), "ABCDEFGHIJ");
    EXPECT_EQ(attr_in(1, 0), 0x4E);
    EXPECT_EQ(row_text(2, 0, 10), "          ");
    for (int col = 0; col < 10; ++col) {
        EXPECT_EQ(attr_in(2, col), WINDOW_ATTR);
    }
    EXPECT_EQ(cursor(), Pos(2, 0));
    // Only the interior moved.
    EXPECT_EQ(pc.char_at(TOP, LEFT + 3), 0xC4);
    EXPECT_EQ(pc.char_at(TOP + 3, LEFT + 11), border_right);
    EXPECT_EQ(pc.attr_at(TOP + 3, LEFT + 12), beside);
}

struct ControlCase {
    const char* name;
    std::string bytes;
    std::string row0;
    std::string row1;
    Pos cursor;
};

TEST_F(OutputTest, ControlCharacters)
{
    // In the first case C lands on A, which gives "CB" with the cursor in column 1. In the last,
    // two backspaces take the cursor from column 3 to column 1 while B and C stay on the screen.
    const ControlCase cases[] = {
        {"carriage return", "AB\rC", "CB  ", "    ", {0, 1}},
        {"new line", "AB\nC", "AB  ", "C   ", {1, 1}},
        {"0Bh and 0Ch are glyphs", "\x0B\x0C", "\x0B\x0C  ", "    ", {0, 2}},
        {"bell writes nothing", "A\aB", "AB  ", "    ", {0, 2}},
        {"backspace does not erase", "ABC\b\b", "ABC ", "    ", {0, 1}},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        open_interior(4, 10);
        EXPECT_EQ(win_write_string(c.bytes.c_str()), WERR_NONE);
        EXPECT_EQ(row_text(0, 0, 4), c.row0);
        EXPECT_EQ(row_text(1, 0, 4), c.row1);
        EXPECT_EQ(cursor(), c.cursor);
        win_close();
    }
}

// The bell leaves as a byte of console output, so both the cursor and the cells are compared to
// show that this route disturbs neither.
TEST_F(OutputTest, BellSoundsThroughDosAndLeavesTheCursor)
{
    open_interior(4, 10);
    ASSERT_EQ(win_set_cursor(2, 3), WERR_NONE);
    const auto store = pc.store_copy();
    EXPECT_EQ(win_write_char(0x07), WERR_NONE);
    EXPECT_EQ(pc.bells, 1);
    EXPECT_EQ(pc.console_output, "\a");
    EXPECT_EQ(cursor(), Pos(2, 3));
    EXPECT_EQ(pc.store_copy(), store);
}

struct MoveCase {
    int width;
    char ch;
    Pos from;
    Pos to;
};

TEST_F(OutputTest, TabAndBackspaceMoveWithoutWriting)
{
    // Tab stops lie every 8 columns from the window's left edge. In width 12 the next stop after
    // column 9 would be 16, past the edge, so the tab goes to column 0 of the next row. Backspace
    // in column 0 goes to the end of the row above, except on row 0, where (0, 0) becomes (0, 9).
    const MoveCase cases[] = {
        {20, '\t', {0, 0}, {0, 8}},  {20, '\t', {0, 7}, {0, 8}},  {20, '\t', {1, 8}, {1, 16}},
        {12, '\t', {1, 9}, {2, 0}},  {12, '\t', {3, 9}, {3, 0}},  {10, '\b', {3, 0}, {2, 9}},
        {10, '\b', {0, 0}, {0, 9}},  {10, '\b', {2, 5}, {2, 4}},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " code " << int(c.ch) << " from " << c.from.first
                                        << "," << c.from.second);
        open_interior(4, c.width);
        ASSERT_EQ(win_write_string("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!?"), WERR_NONE);
        ASSERT_EQ(win_set_cursor(c.from.first, c.from.second), WERR_NONE);
        const auto store = pc.store_copy();
        EXPECT_EQ(win_write_char(c.ch), WERR_NONE);
        EXPECT_EQ(cursor(), c.to);
        // The tab from the last row scrolled; anything else leaves the cells.
        if (c.from.first != 3 || c.ch != '\t') {
            EXPECT_EQ(pc.store_copy(), store);
        }
        win_close();
    }
}

// Box type 5 has no border, so all 26 rows from 0 to 25 are interior. The 25th new line moves the
// cursor from row 24 to row 25, and it would take one more to scroll.
TEST_F(OutputTest, PaperStripOfTwentySixRowsTakesTwentyFiveLinesWithoutScrolling)
{
    ASSERT_NE(win_open(0, 0, 25, 79, 5, 0x07, 0x70), 0);
    for (int line = 0; line < 25; ++line) {
        ASSERT_EQ(win_write_string(("line " + std::to_string(line) + "\n").c_str()), WERR_NONE);
    }
    EXPECT_EQ(window_system.active->cursor_row, 25);
    EXPECT_EQ(window_system.active->cursor_col, 0);
    EXPECT_EQ(pc.text_at(0, 0, 6), "line 0");
    EXPECT_EQ(pc.text_at(24, 0, 7), "line 24");
}

struct CenteredCase {
    int width;
    int len;
    int offset;
};

TEST_F(OutputTest, CenteredTextLeavesTheCursor)
{
    // The offset is half the width minus half the length, each rounded down: 20 and 9 give 10 - 4
    // = 6, while 21 and 10 give 10 - 5 = 5. Halving the difference and rounding down would put the
    // first text at 5.
    const CenteredCase cases[] = {{20, 9, 6}, {19, 9, 5}, {21, 10, 5}, {20, 20, 0}, {20, 1, 10}, {20, 0, 10}};
    for (const CenteredCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " length " << c.len);
        open_interior(3, c.width);
        ASSERT_EQ(win_set_cursor(2, 1), WERR_NONE);
        const std::string text(static_cast<std::size_t>(c.len), '*');
        EXPECT_EQ(win_write_centered(1, 0x4E, text.c_str()), WERR_NONE);
        const std::string expected = std::string(static_cast<std::size_t>(c.offset), ' ') + text +
                                     std::string(static_cast<std::size_t>(c.width - c.offset - c.len), ' ');
        EXPECT_EQ(row_text(1, 0, c.width), expected);
        if (c.len > 0) {
            EXPECT_EQ(attr_in(1, c.offset), 0x4E);
            EXPECT_EQ(attr_in(1, c.offset + c.len - 1), 0x4E);
        }
        EXPECT_EQ(cursor(), Pos(2, 1));
        win_close();
    }
}

// A text of 21 characters for 20 columns is refused whole rather than cut, and rows 3 and -1 lie
// just outside rows 0 to 2. The refusal has to come before the first cell is written.
TEST_F(OutputTest, CenteredTextThatDoesNotFitOrHasNoRowWritesNothing)
{
    open_interior(3, 20);
    const auto store = pc.store_copy();
    const std::string too_wide(21, '*');
    EXPECT_EQ(win_write_centered(0, 0x4E, too_wide.c_str()), WERR_STRLEN);
    EXPECT_EQ(window_system.last_error, WERR_STRLEN);
    EXPECT_EQ(win_write_centered(3, 0x4E, "x"), WERR_COORD);
    EXPECT_EQ(win_write_centered(-1, 0x4E, "x"), WERR_COORD);
    EXPECT_EQ(window_system.last_error, WERR_COORD);
    EXPECT_EQ(pc.store_copy(), store);
}

// Unlike win_write_char, this call gives 0x0A and 0x07 no control meaning, so they are stored as
// characters and no bell sounds. Cell (2, 9) is the last of the interior, where win_write_char
// would wrap and scroll.
TEST_F(OutputTest, PositionedWriteTakesEveryByteAsAGlyphAndLeavesTheCursor)
{
    open_interior(3, 10);
    ASSERT_EQ(win_set_cursor(1, 1), WERR_NONE);
    EXPECT_EQ(win_write_char_at(2, 9, 0x4E, 0x0A), WERR_NONE);
    EXPECT_EQ(row_text(2, 9, 1), "\n");
    EXPECT_EQ(attr_in(2, 9), 0x4E);
    EXPECT_EQ(win_write_char_at(0, 0, 0x4E, 0x07), WERR_NONE);
    EXPECT_EQ(row_text(0, 0, 1), "\a");
    EXPECT_EQ(pc.bells, 0);
    EXPECT_EQ(cursor(), Pos(1, 1));

    const auto store = pc.store_copy();
    for (const Pos& outside : {Pos{3, 0}, Pos{0, 10}, Pos{-1, 0}, Pos{0, -1}}) {
        EXPECT_EQ(win_write_char_at(outside.first, outside.second, 0x4E, 'X'), WERR_COORD);
    }
    EXPECT_EQ(window_system.last_error, WERR_COORD);
    EXPECT_EQ(pc.store_copy(), store);
}

TEST_F(OutputTest, SetCursorRefusesPositionsOutsideTheInterior)
{
    open_interior(3, 10);
    EXPECT_EQ(win_set_cursor(2, 9), WERR_NONE);
    EXPECT_EQ(cursor(), Pos(2, 9));
    EXPECT_EQ(win_set_cursor(3, 0), WERR_COORD);
    EXPECT_EQ(win_set_cursor(0, 10), WERR_COORD);
    EXPECT_EQ(window_system.last_error, WERR_COORD);
    EXPECT_EQ(cursor(), Pos(2, 9));
}

// The mapping applies to each of the three calls that take an attribute: 0x1E becomes 0x0F, 0x30
// becomes 0x70 and 0x08 becomes 0x07. The centred "c" is in column 5 because half of 10 is 5 and
// half of 1 rounds down to 0.
TEST_F(OutputTest, AttributesAreMappedOnMonochrome)
{
    video_info.map_mono = 1;
    open_interior(3, 10);
    EXPECT_EQ(win_set_text_attr(0x1E), WERR_NONE);
    EXPECT_EQ(window_system.active->text_attr, 0x0F);
    win_write_char('a');
    EXPECT_EQ(attr_in(0, 0), 0x0F);
    win_write_char_at(1, 0, 0x30, 'b');
    EXPECT_EQ(attr_in(1, 0), 0x70);
    win_write_centered(2, 0x08, "c");
    EXPECT_EQ(attr_in(2, 5), 0x07);
}

// The text ends at (2, 5), and the cursor stays there although its line moves up to row 1. Further
// output would therefore start in column 5 of the blank row.
TEST_F(OutputTest, ScrollMovesOnlyTheInteriorAndLeavesTheCursor)
{
    open_interior(3, 10);
    win_set_text_attr(0x4E);
    win_write_string("one\ntwo\nthree");
    const Pos before = cursor();
    EXPECT_EQ(win_scroll_text(), WERR_NONE);
    EXPECT_EQ(row_text(0, 0, 3), "two");
    EXPECT_EQ(row_text(1, 0, 5), "three");
    EXPECT_EQ(row_text(2, 0, 10), "          ");
    EXPECT_EQ(attr_in(2, 0), WINDOW_ATTR);
    EXPECT_EQ(pc.char_at(TOP + 3, LEFT), 0xB3);
    EXPECT_EQ(cursor(), before);
}

TEST_F(OutputTest, EachWindowKeepsItsCursorAndAttribute)
{
    open_interior(3, 10);
    win_set_text_attr(0x4E);
    win_write_string("abc");
    ASSERT_NE(win_open(10, 30, 15, 60, 1, 0x1F, 0x1F), 0);
    win_write_string("other window");
    ASSERT_EQ(win_close(), WERR_NONE);
    EXPECT_EQ(cursor(), Pos(0, 3));
    win_write_char('d');
    EXPECT_EQ(row_text(0, 0, 4), "abcd");
    EXPECT_EQ(attr_in(0, 3), 0x4E);
}

// vid_set_cursor moves the screen cursor alone, so it differs from the window's until the empty
// write brings it back.
TEST_F(OutputTest, EmptyStringStillPutsTheScreenCursorOnTheWindowCursor)
{
    open_interior(3, 10);
    win_set_cursor(1, 4);
    vid_set_cursor(20, 70);
    EXPECT_EQ(win_write_string(""), WERR_NONE);
    EXPECT_EQ(cursor(), Pos(1, 4));
}

// A bordered window on rows 3 and 4 consists of border alone. Output to it succeeds without effect
// instead of failing, yet the bell still sounds.
TEST_F(OutputTest, WindowWithoutInteriorCellsTakesNoText)
{
    ASSERT_NE(win_open(3, 3, 4, 20, 0, 0x1F, 0x1F), 0);
    const auto store = pc.store_copy();
    EXPECT_EQ(win_write_string("text\n\t\b\rmore"), WERR_NONE);
    EXPECT_EQ(win_write_char('x'), WERR_NONE);
    EXPECT_EQ(win_scroll_text(), WERR_NONE);
    EXPECT_EQ(pc.store_copy(), store);
    EXPECT_EQ(win_write_char(0x07), WERR_NONE);
    EXPECT_EQ(pc.bells, 1);
}

TEST_F(OutputTest, WithNoWindowOpenEveryOperationReportsIt)
{
    const std::pair<const char*, std::function<int()>> operations[] = {
        {"write char", [] { return win_write_char('A'); }},
        {"write string", [] { return win_write_string("text"); }},
        {"write char at", [] { return win_write_char_at(0, 0, 0x1F, 'A'); }},
        {"write centred", [] { return win_write_centered(0, 0x1F, "text"); }},
        {"text attribute", [] { return win_set_text_attr(0x1F); }},
        {"cursor", [] { return win_set_cursor(0, 0); }},
        {"scroll", [] { return win_scroll_text(); }},
    };
    vid_set_cursor(12, 34);
    const auto store = pc.store_copy();
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        window_system.last_error = WERR_NONE;
        EXPECT_EQ(operation(), WERR_NOACTIVE);
        EXPECT_EQ(window_system.last_error, WERR_NOACTIVE);
        EXPECT_EQ(pc.store_copy(), store);
        EXPECT_EQ(pc.screen.cursor_row, 12);
        EXPECT_EQ(pc.screen.cursor_col, 34);
    }
    // These two need no window.
    win_beep();
    EXPECT_EQ(pc.bells, 1);
    EXPECT_EQ(win_next_tab_stop(3, 8), 8);
}

TEST(NextTabStop, IsTheNextMultipleOfTheWidth)
{
    // A column already on a stop moves on to the next one, so 8 by 8 gives 16. Widths below 1 act
    // as 1, so 5 by 0 and 5 by -2 both give 6.
    const int cases[][3] = {{0, 8, 8}, {7, 8, 8}, {8, 8, 16}, {15, 8, 16}, {3, 1, 4}, {0, 3, 3}, {5, 0, 6}, {5, -2, 6}};
    for (const auto& c : cases) {
        EXPECT_EQ(win_next_tab_stop(c[0], c[1]), c[2]) << c[0] << " by " << c[1];
    }
}

}  // namespace
