/*
 * Checks win_error_popup on a scripted PC: where the box lands, what it draws, when it beeps and
 * which key ends it, and that the screen, cursor, active window and memory are afterwards as they
 * were. The box is gone again once the call returns, so PopupTest hooks the key wait and copies
 * the screen and cursor at that moment; the tests compare this copy with one taken before the
 * call. The dismissing key is therefore supplied before the pop-up is called. Refusals are checked
 * too: a message too wide or a window without memory gives an error code and leaves no trace.
 */
#include "screen/error_popup.h"

#include <string>
#include <utility>
#include <vector>

#include "input/keyboard.h"
#include "screen/window.h"
#include "screen/window_output.h"
#include "support/event_log.h"
#include "support/screen_checks.h"

namespace {

constexpr const char* PRINTER_MESSAGE = " Make sure printer is ON and ON LINE! ";

// Letters run a to z and start again, so a shifted or cut message shows up as a mismatch; length 0
// gives an empty message.
std::string message_of(int length)
{
    std::string text;
    for (int i = 0; i < length; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

// Records the screen and the cursor while the pop-up waits for its key.
class PopupTest : public PatternedScreen {
protected:
    void SetUp() override
    {
        PatternedScreen::SetUp();
        // Set after the base SetUp. The hook runs inside win_error_popup, so a test that finds
        // shown empty knows the pop-up never waited.
        pc.on_key_wait = [this] {
            shown = pc.store_copy();
            waiting_cursor = {pc.screen.cursor_row, pc.screen.cursor_col};
        };
    }

    // A cell is two bytes, character then attribute: row 8, column 10 has its character at (8 * 80
    // + 10) * 2 = 1300 and its attribute at 1301. There is no bounds check, so shown must have
    // been filled first.
    uint8_t shown_char(int row, int col) const { return shown[static_cast<std::size_t>((row * 80 + col) * 2)]; }
    uint8_t shown_attr(int row, int col) const { return shown[static_cast<std::size_t>((row * 80 + col) * 2 + 1)]; }
    std::string shown_text(int row, int col, int count) const
    {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += static_cast<char>(shown_char(row, col + i));
        }
        return text;
    }

    std::vector<uint8_t> shown;
    std::pair<int, int> waiting_cursor{-1, -1};
};

// The box is three rows high and four columns wider than the message, for two borders and two
// blanks. It opens two rows below the cursor, or four above it when the cursor is on row 21 or
// lower, and starts at the cursor's column unless it must move left to end at column 79.
struct Placement {
    int cursor_row, cursor_col, length;
    int top, left, bottom, right;
};

TEST_F(PopupTest, PlacementBesideTheCursor)
{
    // With length 21 the box is 25 wide: from column 55 it just ends at 79, and from 56 it moves
    // back to 55. Length 76 fills all 80 columns, so its left edge is 0 wherever the cursor is.
    const Placement cases[] = {
        {5, 10, 21, 7, 10, 9, 34},   {22, 70, 38, 18, 38, 20, 79}, {20, 0, 21, 22, 0, 24, 24},
        {21, 0, 21, 17, 0, 19, 24},  {0, 0, 76, 2, 0, 4, 79},      {3, 79, 76, 5, 0, 7, 79},
        {10, 55, 21, 12, 55, 14, 79}, {10, 56, 21, 12, 55, 14, 79}, {24, 79, 21, 20, 55, 22, 79},
    };
    for (const Placement& p : cases) {
        SCOPED_TRACE(testing::Message() << "cursor " << p.cursor_row << "," << p.cursor_col << " length " << p.length);
        const std::string message = message_of(p.length);
        vid_set_cursor(p.cursor_row, p.cursor_col);
        const auto before = pc.store_copy();
        // The bell count runs on through the loop, so each case compares with its own start.
        const int bells = pc.bells;
        pc.press(KEY_ESC);

        EXPECT_EQ(win_error_popup(message.c_str()), WERR_NONE);

        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown_char(p.top, p.left), 0xDA);
        EXPECT_EQ(shown_char(p.top, p.right), 0xBF);
        EXPECT_EQ(shown_char(p.bottom, p.left), 0xC0);
        EXPECT_EQ(shown_char(p.bottom, p.right), 0xD9);
        // Goes one row past the last screen row, 24, so that a write just below the screen is
        // noticed too.
        for (int row = 0; row <= 25; ++row) {
            for (int col = 0; col < 80; ++col) {
                const auto at = static_cast<std::size_t>((row * 80 + col) * 2);
                const bool inside = row >= p.top && row <= p.bottom && col >= p.left && col <= p.right;
                if (!inside) {
                    ASSERT_EQ(shown[at], before[at]) << row << "," << col;
                    ASSERT_EQ(shown[at + 1], before[at + 1]) << row << "," << col;
                }
            }
        }
        // While it waits, the cursor is on the message's first character,
        // for screen readers; afterwards back where it was.
        EXPECT_EQ(waiting_cursor, std::make_pair(p.top + 1, p.left + 2));
        EXPECT_EQ(pc.bells, bells + 1);
        EXPECT_EQ(pc.store_copy(), before);
        EXPECT_EQ(pc.screen.cursor_row, p.cursor_row);
        EXPECT_EQ(pc.screen.cursor_col, p.cursor_col);
        EXPECT_EQ(window_system.last_error, WERR_NONE);
        // Without this, a later case whose pop-up never waited would pass the emptiness check on
        // the previous case's copy.
        shown.clear();
    }
    EXPECT_EQ(pc.live_allocations(), 0u);
}

TEST_F(PopupTest, ShowsTheMessageBetweenBlanksUnderACentredTitle)
{
    vid_set_cursor(5, 10);
    pc.press(KEY_ENTER);
    ASSERT_EQ(win_error_popup(PRINTER_MESSAGE), WERR_NONE);

    // Rows 7-9, columns 10-51.
    EXPECT_EQ(shown_text(8, 10, 42), "\xB3 " + std::string(PRINTER_MESSAGE) + " \xB3");
    // The title's 9 cells leave 31 of the 40 between the corners: 16 before it (columns 11-26) and
    // 15 after.
    EXPECT_EQ(shown_text(7, 27, 9), "[ Error ]");
    EXPECT_EQ(shown_char(7, 26), 0xC4);
    EXPECT_EQ(shown_char(7, 36), 0xC4);
    // The message's attribute covers the leading blank and the 38 characters, columns 11-49; the
    // trailing blank at 50 keeps the box's own.
    for (int col = 11; col <= 49; ++col) {
        EXPECT_EQ(shown_attr(8, col), 0x4E) << col;
    }
    EXPECT_EQ(shown_attr(8, 50), 0x4F);
    for (const auto& [row, col] : {std::pair{7, 10}, {7, 30}, {8, 10}, {8, 51}, {9, 30}}) {
        EXPECT_EQ(shown_attr(row, col), 0x4F) << row << "," << col;
    }
    EXPECT_EQ(pc.console_output, "\a");
}

// The bell sounds while the pop-up shows, before it waits for its key.
TEST_F(PopupTest, BeepsBeforeItWaits)
{
    vid_set_cursor(5, 10);
    pc.press(KEY_ESC);
    // Drops what the setup logged, so the positions found below belong to this pop-up alone.
    pc.events.clear();

    EXPECT_EQ(win_error_popup(PRINTER_MESSAGE), WERR_NONE);

    const auto bells = events::where(pc.events, events::Kind::bell);
    const auto keys = events::where(pc.events, events::Kind::key_read);
    ASSERT_EQ(bells.size(), 1U);
    ASSERT_EQ(keys.size(), 1U);
    EXPECT_LT(bells[0], keys[0]);
    const auto at_bell = events::screen_at(pc.events, bells[0]);
    ASSERT_TRUE(at_bell);
    std::string message_row;
    for (int col = 12; col < 12 + 38; ++col) {
        message_row += static_cast<char>((*at_bell)[static_cast<std::size_t>((8 * 80 + col) * 2)]);
    }
    EXPECT_EQ(message_row, PRINTER_MESSAGE) << "the message shows when the bell sounds";
}

// The three keys typed ahead are discarded without counting as reads; only the key pressed for the
// wait is read, which leaves none over.
TEST_F(PopupTest, KeysTypedAheadDoNotDismissIt)
{
    pc.type_ahead({0x1E61, KEY_UP, KEY_ENTER});
    pc.press(KEY_ESC);
    EXPECT_EQ(win_error_popup("Could not open window"), WERR_NONE);
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(pc.key_reads, 1);
    EXPECT_EQ(pc.keys_left(), 0u);
}

TEST_F(PopupTest, AfterwardsTheScreenActiveWindowAndCursorAreAsBefore)
{
    ASSERT_NE(win_open(3, 3, 15, 60, 1, 0x1F, 0x17), 0);
    ASSERT_EQ(win_shadow(0x08), WERR_NONE);
    win_write_string("some output\nmore");
    WindowRecord* active = window_system.active;
    const int window_row = active->cursor_row;
    const int window_col = active->cursor_col;
    const auto before = pc.store_copy();
    // The open window holds memory of its own, so the count must return to this value, not to
    // zero.
    const std::size_t live = pc.live_allocations();
    pc.press(0x3B00);

    EXPECT_EQ(win_error_popup(" Could Not Open Window "), WERR_NONE);

    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(window_system.active, active);
    EXPECT_EQ(window_system.window_count, 1);
    // The window's cursor is held in screen coordinates, as the comparison with pc.screen below
    // relies on.
    EXPECT_EQ(active->cursor_row, window_row);
    EXPECT_EQ(active->cursor_col, window_col);
    EXPECT_EQ(pc.screen.cursor_row, window_row);
    EXPECT_EQ(pc.screen.cursor_col, window_col);
    EXPECT_EQ(pc.live_allocations(), live);
    // Output goes on where it left off.
    win_write_char('!');
    EXPECT_EQ(pc.char_at(window_row, window_col), '!');
}

// 77 characters would need 81 columns, one more than the screen has. The refusal comes before any
// bell, key read or lasting allocation.
TEST_F(PopupTest, MessageTooWideIsNotShown)
{
    vid_set_cursor(0, 0);
    const auto before = pc.store_copy();
    pc.press(KEY_ESC);
    const std::string message = message_of(77);
    EXPECT_EQ(win_error_popup(message.c_str()), WERR_STRLEN);
    EXPECT_EQ(window_system.last_error, WERR_STRLEN);
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(pc.bells, 0);
    EXPECT_EQ(pc.key_reads, 0);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

TEST_F(PopupTest, WindowRefusedForWantOfMemoryIsNotShown)
{
    // 1: the window record, 2: the cells beneath it.
    for (const int nth : {1, 2}) {
        SCOPED_TRACE(nth);
        vid_set_cursor(6, 12);
        const auto before = pc.store_copy();
        pc.type_ahead({0x1E61});
        pc.press(KEY_ESC);
        // Counted anew each time round, because the refused pop-up leaves its keys queued for the
        // next round. Typed-ahead keys may be discarded only once the window is open.
        const std::size_t keys = pc.keys_left();
        pc.fail_allocation(nth);
        EXPECT_EQ(win_error_popup("Could not open window"), WERR_ALLOC);
        EXPECT_EQ(window_system.last_error, WERR_ALLOC);
        EXPECT_EQ(pc.store_copy(), before);
        EXPECT_EQ(pc.bells, 0);
        EXPECT_EQ(pc.key_reads, 0);
        EXPECT_EQ(pc.keys_left(), keys);
        EXPECT_EQ(pc.screen.cursor_row, 6);
        EXPECT_EQ(pc.screen.cursor_col, 12);
        // When the second allocation fails, the window record from the first must have been freed
        // again.
        EXPECT_EQ(pc.live_allocations(), 0u);
        EXPECT_EQ(window_system.last_handle, 0);
    }
}

// The third allocation serves the title, and its failure is not an error: the top border stays an
// unbroken line of 21 + 2 cells.
TEST_F(PopupTest, TitleWithoutMemoryStillShowsTheMessageAndWaits)
{
    vid_set_cursor(5, 10);
    pc.press(KEY_ESC);
    pc.fail_allocation(3);
    EXPECT_EQ(win_error_popup("Could not open window"), WERR_NONE);
    EXPECT_EQ(shown_text(8, 11, 22), " Could not open window");
    EXPECT_EQ(shown_text(7, 11, 23), std::string(23, '\xC4'));
    EXPECT_EQ(pc.key_reads, 1);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

struct TitleSpace {
    int length;
    std::string top_row;  // between the corners
};

TEST_F(PopupTest, TitleFitsTheSpaceBetweenTheCorners)
{
    // The space is the message length plus 2, and the title takes 9. Length 10 leaves three cells,
    // two of them on the left; length 8 leaves one, on the right. Below length 7 the title is cut
    // at its end: length 5 has room for 7 characters.
    const TitleSpace cases[] = {
        {9, "\xC4[ Error ]\xC4"},
        {10, "\xC4\xC4[ Error ]\xC4"},
        {8, "[ Error ]\xC4"},
        {7, "[ Error ]"},
        {5, "[ Error"},
        {0, "[ "},
    };
    for (const TitleSpace& t : cases) {
        SCOPED_TRACE(t.length);
        vid_set_cursor(5, 10);
        pc.press(KEY_ESC);
        const std::string message = message_of(t.length);
        EXPECT_EQ(win_error_popup(message.c_str()), WERR_NONE);
        EXPECT_EQ(shown_char(7, 10), 0xDA);
        EXPECT_EQ(shown_text(7, 11, t.length + 2), t.top_row);
        EXPECT_EQ(shown_char(7, 13 + t.length), 0xBF);
        EXPECT_EQ(shown_text(8, 11, t.length + 2), " " + message + " ");
    }
}

TEST_F(ScriptedPc, PopupOnMonochromeUsesGreyAndBrightWhite)
{
    // PopupTest's setup is not used here, so the steps are done by hand: the adapter is switched
    // before vid_init, and the pattern is filled in after both.
    pc.use_monochrome_vga();
    vid_init();
    fill_with_pattern(pc);
    std::vector<uint8_t> shown;
    pc.on_key_wait = [&] { shown = pc.store_copy(); };
    vid_set_cursor(5, 10);
    pc.press(KEY_ESC);

    ASSERT_EQ(win_error_popup("Could not open window"), WERR_NONE);

    EXPECT_EQ(window_system.errbox_attr, 0x07);
    EXPECT_EQ(window_system.errbox_text_attr, 0x0F);
    auto attr = [&shown](int row, int col) { return shown[static_cast<std::size_t>((row * 80 + col) * 2 + 1)]; };
    EXPECT_EQ(attr(7, 10), 0x07);   // border
    EXPECT_EQ(attr(7, 18), 0x07);   // title
    EXPECT_EQ(attr(8, 33), 0x07);   // the blank left from the fill
    for (int col = 11; col <= 32; ++col) {
        EXPECT_EQ(attr(8, col), 0x0F) << col;
    }
}

// The counterpart of the monochrome test: on a colour screen both attributes still hold their
// colour values after a pop-up.
TEST_F(PopupTest, ColourAttributesAreLeftAsTheyAre)
{
    pc.press(KEY_ESC);
    ASSERT_EQ(win_error_popup("Could not open window"), WERR_NONE);
    EXPECT_EQ(window_system.errbox_attr, 0x4F);
    EXPECT_EQ(window_system.errbox_text_attr, 0x4E);
}

}  // namespace
