/*
 * Checks opening, closing, shadows, titles and coordinate tests of windows, above all that
 * whatever a window covers comes back when it goes. Windows form a stack linked through below and
 * above, with window_system.active on top, and closing takes them off in reverse order of opening.
 * Tests record the screen store, the layer state and the number of live allocations, act, and
 * compare, which shows that refused or failed calls leave no trace and that closed windows hold no
 * memory. Allocation failures are forced to cover calls that stop halfway. A random run at the end
 * mixes the operations.
 */
#include "screen/window.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "screen/window_output.h"
#include "support/screen_checks.h"

namespace {

// The parts of the layer state that a failed or refused operation must
// leave alone.
struct LayerState {
    // last_error has no place in this struct, because a refused operation does change it; the
    // tests compare it separately.
    WindowRecord* active;
    int16_t window_count;
    WindowHandle last_handle;
    bool operator==(const LayerState&) const = default;
};

LayerState layer_state()
{
    return {window_system.active, window_system.window_count, window_system.last_handle};
}

using WindowTest = PatternedScreen;

TEST_F(WindowTest, OpenDrawsTheBorderFillsTheInteriorAndPlacesTheCursor)
{
    const auto before = pc.store_copy();
    window_system.fill_char = 0xB0;

    // The arguments are top, left, bottom, right, box type, border attribute and window attribute,
    // with all four edges inclusive. The rectangle (2, 3)-(6, 12) thus leaves an interior of rows
    // 3 to 5 and columns 4 to 11, and the cursor starts in its first cell (3, 4).
    const WindowHandle handle = win_open(2, 3, 6, 12, 1, 0x1F, 0x2E);

    ASSERT_EQ(handle, 1);
    EXPECT_EQ(window_system.last_error, WERR_NONE);
    EXPECT_EQ(window_system.window_count, 1);
    EXPECT_EQ(pc.char_at(2, 3), 0xC9);
    EXPECT_EQ(pc.char_at(2, 7), 0xCD);
    EXPECT_EQ(pc.char_at(2, 12), 0xBB);
    EXPECT_EQ(pc.char_at(4, 3), 0xBA);
    EXPECT_EQ(pc.char_at(4, 12), 0xBA);
    EXPECT_EQ(pc.char_at(6, 3), 0xC8);
    EXPECT_EQ(pc.char_at(6, 12), 0xBC);
    EXPECT_EQ(pc.attr_at(6, 12), 0x1F);
    for (int row = 3; row <= 5; ++row) {
        for (int col = 4; col <= 11; ++col) {
            EXPECT_EQ(pc.char_at(row, col), 0xB0);
            EXPECT_EQ(pc.attr_at(row, col), 0x2E);
        }
    }
    // Nothing outside the rectangle changes.
    auto after = pc.store_copy();
    // A cell takes two bytes, character then attribute, at 80 cells a row, so cell (2, 3) starts
    // at byte (2 * 80 + 3) * 2 = 326. Copying the old bytes over the window's own rectangle leaves
    // a difference only if something outside it changed.
    for (int row = 2; row <= 6; ++row) {
        for (int col = 3; col <= 12; ++col) {
            const auto at = static_cast<std::size_t>((row * 80 + col) * 2);
            after[at] = before[at];
            after[at + 1] = before[at + 1];
        }
    }
    EXPECT_EQ(after, before);

    const WindowRecord& w = *window_system.active;
    EXPECT_EQ(w.handle, 1);
    EXPECT_EQ(w.below, nullptr);
    EXPECT_EQ(w.above, nullptr);
    EXPECT_EQ(w.title, nullptr);
    EXPECT_EQ(w.shadow_buf, nullptr);
    EXPECT_NE(w.save_buf, nullptr);
    EXPECT_EQ(w.box_type, 1);
    EXPECT_EQ(w.border, 1);
    EXPECT_EQ(w.window_attr, 0x2E);
    EXPECT_EQ(w.border_attr, 0x1F);
    EXPECT_EQ(w.text_attr, 0x2E);
    EXPECT_EQ(w.cursor_row, 3);
    EXPECT_EQ(w.cursor_col, 4);
    EXPECT_EQ(pc.screen.cursor_row, 3);
    EXPECT_EQ(pc.screen.cursor_col, 4);
}

// Box type 5 draws no frame, so the border attribute 0x4F shows in none of the cells and the
// cursor starts right in the corner (5, 5). A single cell, (10, 10)-(10, 10), is a valid window
// with that cell as its interior.
TEST_F(WindowTest, BorderlessWindowIsAllInterior)
{
    ASSERT_NE(win_open(5, 5, 7, 9, 5, 0x4F, 0x1E), 0);
    for (int row = 5; row <= 7; ++row) {
        EXPECT_EQ(pc.text_at(row, 5, 5), "     ");
        for (int col = 5; col <= 9; ++col) {
            EXPECT_EQ(pc.attr_at(row, col), 0x1E);
        }
    }
    EXPECT_EQ(window_system.active->border, 0);
    EXPECT_EQ(pc.screen.cursor_row, 5);
    EXPECT_EQ(pc.screen.cursor_col, 5);

    ASSERT_NE(win_open(10, 10, 10, 10, 5, 0x07, 0x70), 0);
    EXPECT_EQ(pc.attr_at(10, 10), 0x70);
    const WindowInterior in = win_interior(*window_system.active);
    EXPECT_EQ(in.top, in.bottom);
    EXPECT_EQ(in.left, in.right);
}

// Rows 3 and 4 are the top and bottom edges with nothing between them. The window opens all the
// same, and win_check_row answers 1, meaning outside, even for row 0, so an open window need not
// have a valid row.
TEST_F(WindowTest, BorderedWindowTwoRowsHighHasNoInteriorButOpens)
{
    ASSERT_NE(win_open(3, 3, 4, 10, 0, 0x1F, 0x1F), 0);
    EXPECT_EQ(pc.char_at(3, 3), 0xDA);
    EXPECT_EQ(pc.char_at(4, 3), 0xC0);
    EXPECT_EQ(pc.char_at(4, 5), 0xC4);
    EXPECT_EQ(win_check_row(0), 1);
}

struct Refusal {
    const char* name;
    int top, left, bottom, right, box_type;
    int error;
};

// The third entry breaks two rules at once and expects WERR_BOXTYPE, which fixes the order of the
// checks. One row or one column is too few for a border, while a borderless window is refused for
// inverted edges. A negative top or left is refused, but running past the bottom or right of the
// screen is not in itself an error, as other tests open such windows.
const Refusal REFUSALS[] = {
    {"box type below 0", 2, 2, 8, 8, -1, WERR_BOXTYPE},
    {"box type above 5", 2, 2, 8, 8, 6, WERR_BOXTYPE},
    {"box type before rectangle", 8, 8, 2, 2, 6, WERR_BOXTYPE},
    {"bordered, one row", 3, 3, 3, 10, 0, WERR_COORD},
    {"bordered, one column", 3, 3, 10, 3, 1, WERR_COORD},
    {"borderless, rows inverted", 4, 3, 3, 10, 5, WERR_COORD},
    {"borderless, columns inverted", 3, 4, 10, 3, 5, WERR_COORD},
    {"above the screen", -1, 0, 5, 5, 0, WERR_COORD},
    {"left of the screen", 0, -3, 5, 5, 0, WERR_COORD},
    {"beyond the record's range", 0, 200, 5, 256, 0, WERR_COORD},
};

TEST_F(WindowTest, RefusedOpenLeavesNoTrace)
{
    ASSERT_EQ(win_open(1, 1, 10, 30, 0, 0x1F, 0x1F), 1);
    const auto store = pc.store_copy();
    const LayerState state = layer_state();
    const std::size_t live = pc.live_allocations();
    for (const Refusal& r : REFUSALS) {
        SCOPED_TRACE(r.name);
        window_system.last_error = WERR_NONE;
        EXPECT_EQ(win_open(r.top, r.left, r.bottom, r.right, r.box_type, 0x4F, 0x4F), 0);
        EXPECT_EQ(window_system.last_error, r.error);
        EXPECT_EQ(pc.store_copy(), store);
        EXPECT_EQ(layer_state(), state);
        EXPECT_EQ(pc.live_allocations(), live);
        EXPECT_EQ(pc.screen.cursor_row, 2);
        EXPECT_EQ(pc.screen.cursor_col, 2);
    }
}

TEST_F(WindowTest, FailedAllocationInOpenLeavesNoTrace)
{
    // 1: the record, 2: the buffer for the cells beneath.
    for (const int nth : {1, 2}) {
        SCOPED_TRACE(nth);
        // Sets the handle count back so that both rounds see handles 1 and 2; otherwise the second
        // round would start at 3. No window is open at this point, so overwriting the state loses
        // none.
        window_system = WindowSystem{};
        ASSERT_EQ(win_open(1, 1, 10, 30, 0, 0x1F, 0x1F), 1);
        const auto store = pc.store_copy();
        const LayerState state = layer_state();
        const std::size_t live = pc.live_allocations();

        pc.fail_allocation(nth);
        EXPECT_EQ(win_open(5, 5, 15, 50, 1, 0x4F, 0x4E), 0);
        EXPECT_EQ(window_system.last_error, WERR_ALLOC);
        EXPECT_EQ(pc.store_copy(), store);
        EXPECT_EQ(layer_state(), state);
        EXPECT_EQ(window_system.active->above, nullptr);
        EXPECT_EQ(pc.live_allocations(), live);

        // The retry gets handle 2, so the failed open used up no number.
        EXPECT_EQ(win_open(5, 5, 15, 50, 1, 0x4F, 0x4E), 2);
        EXPECT_EQ(win_close_all(), WERR_NONE);
        EXPECT_EQ(pc.live_allocations(), 0u);
    }
}

// Closing does not lower last_handle, even when win_close_all empties the stack. A handle kept
// after its window has closed therefore cannot come to name a later window.
TEST_F(WindowTest, HandlesCountUpAndAreNeverReused)
{
    EXPECT_EQ(win_open(1, 1, 5, 5, 0, 7, 7), 1);
    EXPECT_EQ(win_open(2, 2, 6, 6, 0, 7, 7), 2);
    EXPECT_EQ(win_close(), WERR_NONE);
    EXPECT_EQ(win_open(3, 3, 7, 7, 0, 7, 7), 3);
    EXPECT_EQ(win_close_all(), WERR_NONE);
    EXPECT_EQ(win_open(3, 3, 7, 7, 0, 7, 7), 4);
    EXPECT_EQ(window_system.last_handle, 4);
}

// A 16-bit count turned negative after 32,767 opens and came to 0, the
// failure value, for a window it did open.
TEST_F(WindowTest, HandlesStayPositiveAndUniquePastSixteenAndThirtyTwoBits)
{
    // The starting values lie one below the largest signed 16-bit, unsigned 16-bit and signed
    // 32-bit numbers, so four opens cross each limit. From 32,766 the handles go on to 32,767 and
    // beyond, and must keep growing. Setting the counter directly saves making that many opens.
    for (const WindowHandle last : {WindowHandle{32'766}, WindowHandle{65'534}, WindowHandle{2'147'483'646}}) {
        SCOPED_TRACE(last);
        window_system.last_handle = last;
        WindowHandle before = last;
        for (int i = 0; i < 4; ++i) {
            const WindowHandle handle = win_open(1, 1, 5, 5, 0, 7, 7);
            EXPECT_GT(handle, before);
            before = handle;
        }
        EXPECT_EQ(win_close_all(), WERR_NONE);
        EXPECT_EQ(pc.live_allocations(), 0u);
    }
}

TEST_F(WindowTest, CloseUncoversTheWindowBelowWithItsCursor)
{
    ASSERT_NE(win_open(1, 1, 10, 30, 0, 0x1F, 0x1F), 0);
    WindowRecord* lower = window_system.active;
    // Window position (3, 7) is screen cell (5, 9), since the interior of this window begins at
    // (2, 2). Both closes below are checked against that cell.
    ASSERT_EQ(win_set_cursor(3, 7), WERR_NONE);
    ASSERT_NE(win_open(5, 20, 15, 60, 1, 0x4F, 0x4E), 0);
    WindowRecord* upper = window_system.active;
    EXPECT_EQ(lower->above, upper);
    EXPECT_EQ(upper->below, lower);
    EXPECT_EQ(window_system.window_count, 2);

    // Besides making the lower window active, the close has to clear lower->above, or the stack
    // would keep a link to a window that is gone.
    EXPECT_EQ(win_close(), WERR_NONE);
    EXPECT_EQ(window_system.active, lower);
    EXPECT_EQ(lower->above, nullptr);
    EXPECT_EQ(window_system.window_count, 1);
    EXPECT_EQ(pc.screen.cursor_row, 5);
    EXPECT_EQ(pc.screen.cursor_col, 9);

    // The last close leaves the cursor where it is.
    EXPECT_EQ(win_close(), WERR_NONE);
    EXPECT_EQ(window_system.active, nullptr);
    EXPECT_EQ(pc.screen.cursor_row, 5);
    EXPECT_EQ(pc.screen.cursor_col, 9);
}

TEST_F(WindowTest, CloseAllRestoresTheScreenAndReleasesEverything)
{
    const auto before = pc.store_copy();
    win_open(1, 1, 10, 30, 0, 0x1F, 0x1F);
    win_shadow(0x08);
    win_open(5, 20, 15, 60, 1, 0x4F, 0x4E);
    win_title("Two", TITLE_LEFT, 0x4E);
    win_open(0, 0, 24, 79, 5, 0x07, 0x07);

    EXPECT_EQ(win_close_all(), WERR_NONE);
    EXPECT_EQ(window_system.last_error, WERR_NONE);
    EXPECT_EQ(window_system.window_count, 0);
    EXPECT_EQ(window_system.active, nullptr);
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

// Each window overlaps the ones before it, so the cells it saves include parts of their borders,
// text, shadows and titles. Only closing from the top down works: putting back the first window's
// cells while the others were open would overwrite theirs, and their later closes would bring
// parts of the first window back.
TEST_F(WindowTest, OverlappingShadowedTitledWindowsClosedInReverseRestoreTheScreen)
{
    const auto before = pc.store_copy();
    const int rects[3][4] = {{2, 4, 12, 40}, {6, 20, 16, 60}, {9, 10, 20, 70}};
    const char* titles[3] = {"First", "[ Second ]", "Third window"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(win_open(rects[i][0], rects[i][1], rects[i][2], rects[i][3], i, 0x1F + i, 0x30 + i), 0);
        ASSERT_EQ(win_shadow(0x08), WERR_NONE);
        ASSERT_EQ(win_title(titles[i], i + 1, 0x1E), WERR_NONE);
        ASSERT_EQ(win_write_string("some text\nand more"), WERR_NONE);
    }
    // Without this check, a run in which nothing was drawn would pass the final comparison too.
    ASSERT_NE(pc.store_copy(), before);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(win_close(), WERR_NONE);
    }
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

// Row 25 is the 26th row of the store, below the 25 that are visible. It has to be saved and
// restored like the others, or the 0x17 attributes would remain there after the close.
TEST_F(WindowTest, FrameWindowReachingTheInvisibleRowIsPutBack)
{
    const auto before = pc.store_copy();
    ASSERT_NE(win_open(0, 0, 25, 79, 5, 0x07, 0x17), 0);
    EXPECT_EQ(pc.attr_at(25, 40), 0x17);
    EXPECT_EQ(win_close(), WERR_NONE);
    EXPECT_EQ(pc.store_copy(), before);
}

// The window runs to column 130 of an 80-column screen. In the store, column 80 of one row is
// column 0 of the next, so unclipped output on row 21 would turn up at the left of row 22. That is
// why columns 0 to 59, left of the window, are compared.
TEST_F(WindowTest, WindowReachingPastTheScreenTouchesNothingOutside)
{
    const auto before = pc.store_copy();
    ASSERT_NE(win_open(20, 60, 40, 130, 1, 0x1F, 0x1E), 0);
    ASSERT_EQ(win_shadow(0x08), WERR_NONE);
    ASSERT_EQ(win_title("A title long enough to run past the right edge", TITLE_RIGHT, 0x1F), WERR_NONE);
    // The interior has 19 rows, 21 to 39, so 30 lines reach its bottom and make it scroll,
    // although much of it lies off the screen.
    for (int i = 0; i < 30; ++i) {
        win_write_string("text that wraps and scrolls\t\n");
    }
    win_write_centered(2, 0x4E, "centred past the edge");
    // No part of the title or text wrapped round onto the next row.
    for (int row = 21; row <= 25; ++row) {
        for (int col = 0; col < 60; ++col) {
            const auto at = static_cast<std::size_t>((row * 80 + col) * 2);
            ASSERT_EQ(pc.char_at(row, col), before[at]) << row << "," << col;
            ASSERT_EQ(pc.attr_at(row, col), before[at + 1]) << row << "," << col;
        }
    }
    EXPECT_EQ(win_close(), WERR_NONE);
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

TEST_F(WindowTest, RegionReachingOutsideTheStorePutsBackWhatLiesInIt)
{
    struct Rect {
        int top, left, bottom, right;
    };
    // In turn these reach past all four edges, past the bottom right corner, lie below the rows
    // compared, lie right of column 79, and have inverted edges. Each one still yields a buffer.
    // For the last three no compared cell counts as inside, so the restore must leave every x in
    // place.
    const Rect rects[] = {{-5, -5, 1000, 1000}, {20, 70, 40, 100}, {30, 0, 40, 10}, {5, 90, 8, 95}, {8, 8, 2, 2}};
    for (const Rect& r : rects) {
        SCOPED_TRACE(testing::Message() << r.top << "," << r.left << "," << r.bottom << "," << r.right);
        fill_with_pattern(pc);
        const auto before = pc.store_copy();
        RegionBuffer* saved = win_save_region(r.top, r.left, r.bottom, r.right);
        ASSERT_NE(saved, nullptr);
        vid_fill(0, 0, 25, 79, 'x', 0x4F);
        // Restoring also releases the buffer, as the allocation count at the end shows, so saved
        // must not be used after this call.
        win_restore_region(saved);
        for (int row = 0; row <= 25; ++row) {
            for (int col = 0; col < 80; ++col) {
                const bool inside = row >= r.top && row <= r.bottom && col >= r.left && col <= r.right;
                const auto at = static_cast<std::size_t>((row * 80 + col) * 2);
                ASSERT_EQ(pc.char_at(row, col), inside ? before[at] : 'x') << row << "," << col;
            }
        }
    }
    EXPECT_EQ(pc.live_allocations(), 0u);
}

TEST_F(WindowTest, SaveRegionRecordsTheRectangleAndItsCellsRowByRow)
{
    RegionBuffer* saved = win_save_region(3, 5, 4, 7);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->top, 3);
    EXPECT_EQ(saved->left, 5);
    EXPECT_EQ(saved->bottom, 4);
    EXPECT_EQ(saved->right, 7);
    // The cells lie row by row without gaps, at index (row - top) * width + (col - left). With a
    // width of 3, cell (4, 7) has index 1 * 3 + 2 = 5. The pointer is valid only until
    // win_restore_region releases the buffer, which is why the first cell is copied below.
    const Cell* cells = saved->cells;
    EXPECT_EQ(cells[0], vid_get_cell(3, 5));
    EXPECT_EQ(cells[2], vid_get_cell(3, 7));
    EXPECT_EQ(cells[3], vid_get_cell(4, 5));
    EXPECT_EQ(cells[5], vid_get_cell(4, 7));
    const Cell first = cells[0];
    vid_fill(3, 5, 4, 7, 'z', 0x70);
    win_restore_region(saved);
    EXPECT_EQ(vid_get_cell(3, 5), first);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

// A failed save reports through its null result alone and leaves last_error at its earlier value,
// so a caller that needs WERR_ALLOC has to set it.
TEST_F(WindowTest, SaveRegionWithoutMemoryReturnsNone)
{
    window_system.last_error = WERR_COORD;
    pc.fail_allocation(1);
    EXPECT_EQ(win_save_region(0, 0, 5, 5), nullptr);
    EXPECT_EQ(window_system.last_error, WERR_COORD);
}

class ShadowTest : public WindowTest {
protected:
    // The two cells are placed and the snapshot is taken before the window opens, so before
    // describes the bare screen. The attributes 0x9E and 0xC1 both have bit 0x80 set, the blink
    // bit that a shadow must keep.
    void SetUp() override
    {
        WindowTest::SetUp();
        // A blinking cell under the right part and one under the bottom part.
        pc.screen.put(4, 11, 'b', 0x9E);
        pc.screen.put(7, 6, 'c', 0xC1);
        before = pc.store_copy();
        ASSERT_NE(win_open(3, 3, 6, 10, 0, 0x1F, 0x1F), 0);
    }

    // The cells under the shadow of the window (3, 3)-(6, 10).
    static std::vector<std::pair<int, int>> shadow_cells()
    {
        // The shadow is the window's rectangle moved one row down and two columns right, less the
        // part the window covers. That leaves columns 11 and 12 beside rows 4 to 6, and columns 5
        // to 12 of row 7.
        std::vector<std::pair<int, int>> cells;
        for (int row = 4; row <= 6; ++row) {
            cells.emplace_back(row, 11);
            cells.emplace_back(row, 12);
        }
        for (int col = 5; col <= 12; ++col) {
            cells.emplace_back(7, col);
        }
        return cells;
    }

    uint8_t char_before(int row, int col) const { return before[static_cast<std::size_t>((row * 80 + col) * 2)]; }
    uint8_t attr_before(int row, int col) const { return before[static_cast<std::size_t>((row * 80 + col) * 2 + 1)]; }

    std::vector<uint8_t> before;
};

TEST_F(ShadowTest, ShadowRecoloursTheCellsKeepingCharactersAndBlink)
{
    ASSERT_EQ(win_shadow(0x08), WERR_NONE);
    EXPECT_EQ(window_system.active->shadow_attr, 0x08);
    for (const auto& [row, col] : shadow_cells()) {
        SCOPED_TRACE(testing::Message() << row << "," << col);
        EXPECT_EQ(pc.char_at(row, col), char_before(row, col));
        // Only bit 0x80 survives from the old attribute. For cell (4, 11), 0x9E & 0x80 is 0x80,
        // and adding 0x08 makes the 0x88 checked below.
        EXPECT_EQ(pc.attr_at(row, col), 0x08 | (attr_before(row, col) & 0x80));
    }
    EXPECT_EQ(pc.attr_at(4, 11), 0x88);
    EXPECT_EQ(pc.attr_at(7, 6), 0x88);
    // Beside the shadow: the top row's right, the first two bottom columns.
    for (const auto& [row, col] : {std::pair{3, 11}, {3, 12}, {7, 3}, {7, 4}, {8, 5}, {4, 13}}) {
        EXPECT_EQ(pc.attr_at(row, col), attr_before(row, col));
    }
}

// The second call succeeds without doing anything. Saving the cells again would store them already
// recoloured, and win_unshadow could then no longer bring back the original attributes.
TEST_F(ShadowTest, SecondShadowKeepsTheFirst)
{
    ASSERT_EQ(win_shadow(0x08), WERR_NONE);
    const auto shadowed = pc.store_copy();
    const std::size_t live = pc.live_allocations();
    EXPECT_EQ(win_shadow(0x70), WERR_NONE);
    EXPECT_EQ(pc.store_copy(), shadowed);
    EXPECT_EQ(window_system.active->shadow_attr, 0x08);
    EXPECT_EQ(pc.live_allocations(), live);
}

TEST_F(ShadowTest, UnshadowPutsTheCellsBack)
{
    const auto opened = pc.store_copy();
    ASSERT_EQ(win_shadow(0x08), WERR_NONE);
    EXPECT_EQ(win_unshadow(), WERR_NONE);
    EXPECT_EQ(pc.store_copy(), opened);
    EXPECT_EQ(window_system.active->shadow_buf, nullptr);
    EXPECT_EQ(win_unshadow(), WERR_NONE);
    EXPECT_EQ(pc.store_copy(), opened);
    EXPECT_EQ(win_close(), WERR_NONE);
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

// The cells beneath have to be saved before the first one is recoloured. A failed allocation then
// leaves the screen as it was, and a later call can still add the shadow.
TEST_F(ShadowTest, ShadowWithoutMemoryLeavesTheWindowUnshadowed)
{
    const auto opened = pc.store_copy();
    const std::size_t live = pc.live_allocations();
    pc.fail_allocation(1);
    EXPECT_EQ(win_shadow(0x08), WERR_ALLOC);
    EXPECT_EQ(window_system.last_error, WERR_ALLOC);
    EXPECT_EQ(window_system.active->shadow_buf, nullptr);
    EXPECT_EQ(pc.store_copy(), opened);
    EXPECT_EQ(pc.live_allocations(), live);
    EXPECT_EQ(win_shadow(0x08), WERR_NONE);
}

// The record stores the mapped attributes, not the ones passed in: 0x1E becomes 0x0F, 0x3F becomes
// 0x70 and the shadow's 0x18 becomes 0x07.
TEST_F(WindowTest, ShadowIsMappedOnMonochromeAndSoAreTheWindowAttributes)
{
    video_info.map_mono = 1;
    ASSERT_NE(win_open(3, 3, 6, 10, 0, 0x1E, 0x3F), 0);
    EXPECT_EQ(window_system.active->border_attr, 0x0F);
    EXPECT_EQ(window_system.active->window_attr, 0x70);
    EXPECT_EQ(pc.attr_at(3, 3), 0x0F);
    EXPECT_EQ(pc.attr_at(4, 4), 0x70);
    ASSERT_EQ(win_shadow(0x18), WERR_NONE);
    EXPECT_EQ(window_system.active->shadow_attr, 0x07);
}

// Titles on a single-line window from column 10 to 31: 20 cells between
// the corners, the first at column 11.
struct TitleCase {
    const char* name;
    int position;
    std::string title;
    int start;
    int shown;
};

// Titles are first cut to the 20 cells available. A centred one starts at 11 + 10 minus half its
// length rounded down, so 9 characters start at 17; above 18 characters it starts at 11. A left
// title leaves one border cell before it, starting at 12, up to 17 characters, and starts at 11
// beyond that. A right title leaves one border cell after it up to 17 characters, so 4 characters
// start at 30 - 4 = 26; longer ones end at column 30, so 18 start at 13.
const TitleCase TITLE_CASES[] = {
    {"centre", TITLE_CENTER, "[ Error ]", 17, 9},
    {"centre, even length", TITLE_CENTER, "Menu", 19, 4},
    {"centre, two cells to spare", TITLE_CENTER, std::string(18, 'c'), 12, 18},
    {"centre, too wide to centre", TITLE_CENTER, std::string(19, 'c'), 11, 19},
    {"left", TITLE_LEFT, "Menu", 12, 4},
    {"left, three cells to spare", TITLE_LEFT, std::string(17, 'l'), 12, 17},
    {"left, too wide for the gap", TITLE_LEFT, std::string(18, 'l'), 11, 18},
    {"right", TITLE_RIGHT, "Menu", 26, 4},
    {"right, three cells to spare", TITLE_RIGHT, std::string(17, 'r'), 13, 17},
    {"right, two cells to spare", TITLE_RIGHT, std::string(18, 'r'), 13, 18},
    {"right, one cell to spare", TITLE_RIGHT, std::string(19, 'r'), 12, 19},
    {"right, exactly the width", TITLE_RIGHT, std::string(20, 'r'), 11, 20},
    {"other positions mean right", 7, "Menu", 26, 4},
    {"longer than the space, centre", TITLE_CENTER, std::string(25, 'x'), 11, 20},
    {"longer than the space, right", TITLE_RIGHT, std::string(25, 'x'), 11, 20},
};

TEST_F(WindowTest, TitlePositionsAndClipping)
{
    for (const TitleCase& t : TITLE_CASES) {
        SCOPED_TRACE(t.name);
        ASSERT_NE(win_open(4, 10, 8, 31, 0, 0x1F, 0x1F), 0);
        const std::size_t live = pc.live_allocations();
        ASSERT_EQ(win_title(t.title.c_str(), t.position, 0x1E), WERR_NONE);
        // The record keeps the caller's pointer rather than a copy, so the string has to stay
        // alive as long as the window refers to it. The table has static storage, which meets that
        // here.
        EXPECT_EQ(window_system.active->title, t.title.c_str());
        EXPECT_EQ(pc.text_at(4, t.start, t.shown), t.title.substr(0, static_cast<std::size_t>(t.shown)));
        for (int col = 11; col <= 30; ++col) {
            const bool in_title = col >= t.start && col < t.start + t.shown;
            EXPECT_EQ(pc.attr_at(4, col), in_title ? 0x1E : 0x1F) << col;
            if (!in_title) {
                EXPECT_EQ(pc.char_at(4, col), 0xC4) << col;
            }
        }
        EXPECT_EQ(pc.char_at(4, 10), 0xDA);
        EXPECT_EQ(pc.char_at(4, 31), 0xBF);
        EXPECT_EQ(pc.live_allocations(), live);
        win_close();
    }
}

TEST_F(WindowTest, NewTitleErasesTheOldOneAndNoTitleForgetsIt)
{
    ASSERT_NE(win_open(4, 10, 8, 31, 0, 0x1F, 0x1F), 0);
    const std::string border_row = pc.text_at(4, 10, 22);
    ASSERT_EQ(win_title("A long first title", TITLE_LEFT, 0x1E), WERR_NONE);
    ASSERT_EQ(win_title("X", TITLE_LEFT, 0x1E), WERR_NONE);
    std::string expected = border_row;
    // The row text starts at column 10 and a left title at column 12, hence index 2. The rest of
    // the longer first title has to turn back into border line.
    expected[2] = 'X';
    EXPECT_EQ(pc.text_at(4, 10, 22), expected);

    EXPECT_EQ(win_title(nullptr, TITLE_LEFT, 0x1E), WERR_NONE);
    EXPECT_EQ(pc.text_at(4, 10, 22), border_row);
    EXPECT_EQ(pc.attr_at(4, 12), 0x1F);
    EXPECT_EQ(window_system.active->title, nullptr);
}

TEST_F(WindowTest, TitleOnBorderlessWindowIsRecordedButNotDrawn)
{
    ASSERT_NE(win_open(4, 10, 8, 31, 5, 0x1F, 0x1F), 0);
    const auto opened = pc.store_copy();
    const char* title = "Hidden";
    EXPECT_EQ(win_title(title, TITLE_CENTER, 0x4E), WERR_NONE);
    EXPECT_EQ(pc.store_copy(), opened);
    EXPECT_EQ(window_system.active->title, title);
}

TEST_F(WindowTest, TitleWithoutMemoryKeepsTheStoredTitle)
{
    ASSERT_NE(win_open(4, 10, 8, 31, 0, 0x1F, 0x1F), 0);
    const char* first = "First";
    ASSERT_EQ(win_title(first, TITLE_LEFT, 0x1E), WERR_NONE);
    const std::size_t live = pc.live_allocations();
    pc.fail_allocation(1);
    // The call fails as a whole: the record still points to the first title, and no memory stays
    // allocated.
    EXPECT_EQ(win_title("Second", TITLE_LEFT, 0x1E), WERR_ALLOC);
    EXPECT_EQ(window_system.last_error, WERR_ALLOC);
    EXPECT_EQ(window_system.active->title, first);
    EXPECT_EQ(pc.text_at(4, 12, 6).find("Second"), std::string::npos);
    EXPECT_EQ(pc.live_allocations(), live);
}

struct CheckCase {
    int row, col;
    // A result of 0 means inside and 1 outside; coords_result is 1 as soon as either the row or
    // the column is outside.
    int row_result, col_result, coords_result;
};

TEST_F(WindowTest, CoordinateChecksCoverTheInteriorOnly)
{
    // Interior rows 3-7 and columns 3-11: 5 rows, 9 columns.
    ASSERT_NE(win_open(2, 2, 8, 12, 0, 0x1F, 0x1F), 0);
    const CheckCase cases[] = {
        {0, 0, 0, 0, 0}, {4, 8, 0, 0, 0}, {-1, 0, 1, 0, 1}, {5, 0, 1, 0, 1},
        {0, -1, 0, 1, 1}, {0, 9, 0, 1, 1}, {5, 9, 1, 1, 1},
    };
    // The checks only answer a question, so this unrelated code has to survive them, even where
    // the answer is 1.
    window_system.last_error = WERR_STRLEN;
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
        EXPECT_EQ(win_check_row(c.row), c.row_result);
        EXPECT_EQ(win_check_col(c.col), c.col_result);
        EXPECT_EQ(win_check_coords(c.row, c.col), c.coords_result);
    }
    EXPECT_EQ(window_system.last_error, WERR_STRLEN);

    // Without a border the interior is the whole rectangle.
    ASSERT_NE(win_open(2, 2, 8, 12, 5, 0x1F, 0x1F), 0);
    EXPECT_EQ(win_check_coords(6, 10), 0);
    EXPECT_EQ(win_check_coords(7, 10), 1);
    EXPECT_EQ(win_check_coords(6, 11), 1);
}

TEST_F(WindowTest, WithNoWindowOpenEveryOperationReportsIt)
{
    const std::pair<const char*, std::function<int()>> operations[] = {
        {"close", [] { return win_close(); }},
        {"close all", [] { return win_close_all(); }},
        {"shadow", [] { return win_shadow(0x08); }},
        {"unshadow", [] { return win_unshadow(); }},
        {"title", [] { return win_title("Title", TITLE_CENTER, 0x1F); }},
        {"no title", [] { return win_title(nullptr, TITLE_CENTER, 0x1F); }},
    };
    const auto store = pc.store_copy();
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        window_system.last_error = WERR_NONE;
        EXPECT_EQ(operation(), WERR_NOACTIVE);
        EXPECT_EQ(window_system.last_error, WERR_NOACTIVE);
        EXPECT_EQ(pc.store_copy(), store);
        EXPECT_EQ(layer_state(), (LayerState{nullptr, 0, 0}));
        EXPECT_EQ(pc.live_allocations(), 0u);
    }
    EXPECT_EQ(win_check_coords(0, 0), 1);
}

// Random windows, some reaching past the screen, with random output,
// shadows and titles: closing each puts back exactly what was there
// before it opened.
TEST_F(WindowTest, WhateverIsOpenedAndClosedLeavesTheStoreAsItWas)
{
    // The fixed seed makes the run repeatable with one toolchain. Another may produce a different
    // run, because the C++ standard leaves open how uniform_int_distribution derives its numbers
    // and in which order the pick calls in one argument list are evaluated.
    std::mt19937 random(20240611);
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const char* texts[] = {"Hello", "a\tb\tc", "line\nline\n", "back\b\bspace", "\r\rx", "a longer text that wraps round"};
    const char* titles[] = {"T", "[ Title ]", "A title much longer than most windows are wide", nullptr};
    const auto initial = pc.store_copy();
    // Runs parallel to the window stack, with one snapshot for each open window, taken just before
    // it opened. The last entry is therefore what closing the active window must bring back.
    std::vector<std::vector<uint8_t>> before_open;

    for (int step = 0; step < 3000; ++step) {
        const int action = pick(0, 10);
        // Opening and closing have two action numbers each, so they are equally likely while a
        // window is open. With none open, any action becomes an open, so the other branches run
        // only when there is an active window.
        if (action <= 1 || before_open.empty()) {
            const int top = pick(0, 30);
            const int left = pick(0, 90);
            auto snapshot = pc.store_copy();
            // An extent of -1 inverts the edges and box type 6 is invalid, so some of these opens
            // are refused. A refused one must leave the store alone and adds no snapshot, which
            // keeps the two stacks in step.
            const WindowHandle handle = win_open(top, left, top + pick(-1, 14), left + pick(-1, 40), pick(0, 6),
                                                 pick(0, 255), pick(0, 255));
            if (handle) {
                before_open.push_back(std::move(snapshot));
            } else {
                ASSERT_EQ(pc.store_copy(), snapshot);
            }
        } else if (action <= 3) {
            ASSERT_EQ(win_close(), WERR_NONE);
            ASSERT_EQ(pc.store_copy(), before_open.back()) << "step " << step;
            before_open.pop_back();
        } else if (action == 4) {
            win_shadow(pick(0, 255));
        } else if (action == 5) {
            win_unshadow();
        } else if (action == 6) {
            win_title(titles[pick(0, 3)], pick(1, 4), pick(0, 255));
        } else if (action == 7) {
            win_write_string(texts[pick(0, 5)]);
        } else if (action == 8) {
            win_write_centered(pick(0, 3), pick(0, 255), texts[pick(0, 5)]);
        } else if (action == 9) {
            win_set_text_attr(pick(0, 255));
            // The position may miss the interior, and the result is not looked at. What counts is
            // that the later closes still find the right cells.
            win_write_char_at(pick(-1, 5), pick(-1, 20), pick(0, 255), pick(0, 255));
            win_set_cursor(pick(0, 3), pick(0, 10));
        } else {
            win_write_char(pick(0, 255));
        }
    }
    while (!before_open.empty()) {
        ASSERT_EQ(win_close(), WERR_NONE);
        ASSERT_EQ(pc.store_copy(), before_open.back());
        before_open.pop_back();
    }
    EXPECT_EQ(pc.store_copy(), initial);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

}  // namespace
