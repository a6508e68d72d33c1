// Drawing menu items, and the item the bar goes to for Home, End and the
// arrow keys.
#include <algorithm>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "support/scripted_pc.h"

namespace {

// The five attributes are all different, so the attribute of a cell tells how it was drawn: as
// text, as the marked character, as unselectable, under the bar, or not at all.
constexpr int TEXT = 0x1D;
constexpr int SELECT = 0x1F;
constexpr int UNSELECTABLE = 0x13;
constexpr int BAR = 0x4F;
constexpr int WINDOW = 0x1E;

// A menu window at rows 8-21, columns 10-50, with a border: the interior
// starts at screen row 9, column 11 and is 39 columns wide.
constexpr int TOP = 8, LEFT = 10, BOTTOM = 21, RIGHT = 50;

// The parts of an item that decide how it looks. The text may be null.
struct ItemLook {
    const char* text;
    char select_char;
    int flags;
};

// Defines a one-item menu at window row 1, column col, and opens its window.
const MenuItemRecord* draw_setup(const ItemLook& item, int bar_width = 0, int text_pos = 0, int col = 2)
{
    // The checks are EXPECTs because the function returns a value, which ASSERT does not allow.
    EXPECT_EQ(menu_begin(TOP, LEFT, BOTTOM, RIGHT, 3, WINDOW, WINDOW, nullptr), WERR_NONE);
    EXPECT_EQ(menu_add_item(1, col, item.text, item.select_char, 1, item.flags, nullptr), WERR_NONE);
    EXPECT_EQ(menu_end(1, MENU_VERTICAL, bar_width, text_pos, TEXT, SELECT, UNSELECTABLE, BAR), WERR_NONE);
    // The window has the same rectangle as the menu. Drawing takes the item's look from the
    // current menu but writes into the active window, so both must be there before menu_draw_item
    // is called.
    EXPECT_NE(win_open(TOP, LEFT, BOTTOM, RIGHT, 3, WINDOW, WINDOW), 0);
    return window_system.current_menu->items;
}

}  // namespace

// Reads back the cells that an item should cover. Window row 1 is screen row TOP + 1 + 1 = 10, and
// column 2 is screen column LEFT + 1 + 2 = 13, the extra 1 being the border.
class MenuDrawing : public ScriptedScreen {
protected:
    // The n cells of the item at window row 1, column col.
    std::string text(int n, int col = 2) const { return pc.text_at(TOP + 2, LEFT + 1 + col, n); }
    std::vector<int> attrs(int n, int col = 2) const
    {
        std::vector<int> a;
        for (int i = 0; i < n; ++i) {
            a.push_back(pc.attr_at(TOP + 2, LEFT + 1 + col + i));
        }
        return a;
    }
    // n cells in TEXT, except SELECT at index marked (none when -1).
    static std::vector<int> marked_at(int n, int marked)
    {
        std::vector<int> a(static_cast<std::size_t>(n), TEXT);
        // The index counts from the first cell of the item, padding included, not from the first
        // letter of the text.
        if (marked >= 0) {
            a[static_cast<std::size_t>(marked)] = SELECT;
        }
        return a;
    }
};

TEST_F(MenuDrawing, ItemIsAsWideAsItsTextWithoutABarWidth)
{
    const MenuItemRecord* item = draw_setup({"re-Initialize ", 'I', 0});
    // 13 characters and the space at the end, which counts as part of the item.
    EXPECT_EQ(menu_item_width(window_system.current_menu, item), 14);

    menu_draw_item(item, 0);
    EXPECT_EQ(text(15), "re-Initialize  ");
    EXPECT_EQ(attrs(14), marked_at(14, 3));
    EXPECT_EQ(pc.attr_at(TOP + 2, LEFT + 1 + 2 + 14), WINDOW);  // nothing past the text

    menu_draw_item(item, 1);
    // Under the bar the selection character loses its mark: all 14 cells have the bar's attribute.
    EXPECT_EQ(attrs(14), std::vector<int>(14, BAR));
    EXPECT_EQ(pc.attr_at(TOP + 2, LEFT + 1 + 2 + 14), WINDOW);
}

TEST_F(MenuDrawing, OnlyTheFirstCellThatIsTheSelectionCharacterIsMarked)
{
    struct Case {
        ItemLook item;
        int bar_width, text_pos, width;
        int marked;  // -1: none
    };
    // The search runs over the cells as drawn, from the left. With a bar width of 20 and text
    // position 2, "Color" starts with two blank cells, so a space is found at index 0. From the 25
    // letters just 18 are drawn, A to R, so Y is never met.
    const Case cases[] = {
        {{"oSshell      ", 'S', 0}, 0, 0, 13, 1},                 // the capital only, not the s after it
        {{"Pica              ", 'X', 0}, 0, 0, 18, -1},           // not in the text
        {{"blacK ", 'k', 0}, 0, 0, 6, -1},                        // the case must agree
        {{"Color", ' ', 0}, 20, 2, 20, 0},                        // a space of the bar's padding counts
        {{"ABCDEFGHIJKLMNOPQRSTUVWXY", 'Y', 0}, 20, 2, 20, -1},  // cut off with the text
        {{nullptr, 'N', 0}, 0, 0, 0, -1},                         // null text counts as empty
    };
    for (const Case& c : cases) {
        // GoogleTest shows a null text as "(null)" here.
        SCOPED_TRACE(c.item.text);
        // The previous pass left its window open and its item on the screen, so both the state and
        // the screen are reset.
        window_system = WindowSystem{};
        vid_clear_screen(0x07);
        const MenuItemRecord* item = draw_setup(c.item, c.bar_width, c.text_pos);
        menu_draw_item(item, 0);
        EXPECT_EQ(attrs(c.width), marked_at(c.width, c.marked));
    }
}

TEST_F(MenuDrawing, TextStartsAtTextPosAndThePaddedBarCutsIt)
{
    struct Case {
        const char* text;
        const char* drawn;
    };
    // With a bar of 20 cells and the text at 2, there is room for 20 - 2 = 18 characters. "Color"
    // is followed by 13 blanks to fill the bar, and a null text gives 20 blanks.
    const Case cases[] = {
        {"Color", "  Color             "},
        {"ABCDEFGHIJKLMNOPQRSTUVWXY", "  ABCDEFGHIJKLMNOPQR"},  // 18 of its 25 characters
        {nullptr, "                    "},                         // null text counts as empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        window_system = WindowSystem{};
        vid_clear_screen(0x07);
        const MenuItemRecord* item = draw_setup({c.text, 'Q', 0}, 20, 2);
        // With a bar width the item is 20 cells wide whatever the length of its text.
        EXPECT_EQ(menu_item_width(window_system.current_menu, item), 20);
        menu_draw_item(item, 1);
        // One cell more than the bar is read, to show that the text does not run on past it.
        EXPECT_EQ(text(21), std::string(c.drawn) + " ");
        EXPECT_EQ(attrs(20), std::vector<int>(20, BAR));
        EXPECT_EQ(pc.attr_at(TOP + 2, LEFT + 1 + 2 + 20), WINDOW);
    }
}

TEST_F(MenuDrawing, UnselectableItemIsDrawnInItsOwnAttributeExceptUnderTheBar)
{
    const MenuItemRecord* item = draw_setup({"RESERVED      ", 'R', ITEM_UNSELECTABLE});
    menu_draw_item(item, 0);
    EXPECT_EQ(text(14), "RESERVED      ");
    // The selection character R is the first letter of the text, yet it gets no mark, because an
    // unselectable item has one attribute throughout.
    EXPECT_EQ(attrs(14), std::vector<int>(14, UNSELECTABLE));
    menu_draw_item(item, 1);
    EXPECT_EQ(attrs(14), std::vector<int>(14, BAR));
}

TEST_F(MenuDrawing, ItemIsCutAtTheEdgeOfTheInterior)
{
    // 39 interior columns: from column 30, nine of the 14 cells fit.
    const MenuItemRecord* item = draw_setup({"re-Initialize ", 'I', 0}, 0, 0, 30);
    // Copied after the window was opened, so it holds the border that must survive.
    const std::vector<uint8_t> before = pc.store_copy();
    menu_draw_item(item, 1);
    EXPECT_EQ(text(9, 30), "re-Initia");
    // A cell takes two bytes, the character first, and a row has 80 cells. Row 10, column 50 is
    // therefore at byte (10 * 80 + 50) * 2 = 1700.
    EXPECT_EQ(pc.char_at(TOP + 2, RIGHT), before[static_cast<std::size_t>(((TOP + 2) * 80 + RIGHT) * 2)]);
    EXPECT_EQ(pc.attr_at(TOP + 2, RIGHT), WINDOW);  // the border keeps its colour
    // One column beyond the border, where the screen still has its own attribute.
    EXPECT_EQ(pc.attr_at(TOP + 2, RIGHT + 1), 0x07);
    const WindowRecord& w = *window_system.active;
    // Row 9, column 11 is the top-left cell of the interior, where the cursor was before the item
    // was drawn.
    EXPECT_EQ(w.cursor_row, TOP + 1);  // the window cursor stays
    EXPECT_EQ(w.cursor_col, LEFT + 1);
}

TEST_F(MenuDrawing, ItemOnARowOutsideTheInteriorIsNotDrawn)
{
    ASSERT_EQ(menu_begin(TOP, LEFT, BOTTOM, RIGHT, 3, WINDOW, WINDOW, nullptr), WERR_NONE);
    // The interior has the 12 rows 0 to 11, so row 12 would fall on the bottom border at screen
    // row 21. menu_add_item accepts it, and the row is checked when the item is drawn.
    ASSERT_EQ(menu_add_item(12, 2, "Hidden", 'H', 1, 0, nullptr), WERR_NONE);
    ASSERT_EQ(menu_end(1, MENU_VERTICAL, 0, 0, TEXT, SELECT, UNSELECTABLE, BAR), WERR_NONE);
    ASSERT_NE(win_open(TOP, LEFT, BOTTOM, RIGHT, 3, WINDOW, WINDOW), 0);
    const std::vector<uint8_t> before = pc.store_copy();
    menu_draw_item(window_system.current_menu->items, 1);
    // The entire screen memory is compared, so a stray write anywhere would fail.
    EXPECT_EQ(pc.store_copy(), before);
}

class MonochromeMenuDrawing : public ScriptedPc {
protected:
    // As the monochrome adapter must be in place first, vid_init comes second.
    void SetUp() override
    {
        pc.use_monochrome_vga();
        vid_init();
    }
};

TEST_F(MonochromeMenuDrawing, BarIsMappedOnceMoreWhenDrawn)
{
    const MenuItemRecord* item = draw_setup({"blacK ", 'K', 0});
    // Stored by menu_end after a first mapping. Drawing maps this value again, and the cells end
    // up with 0x70, not 0x78.
    ASSERT_EQ(window_system.current_menu->bar_attr, 0x78);
    menu_draw_item(item, 1);
    for (int i = 0; i < 6; ++i) {
        // LEFT + 3 is the border column plus item column 2.
        EXPECT_EQ(pc.attr_at(TOP + 2, LEFT + 3 + i), 0x70) << "cell " << i;
    }
}

// --- bar movement ---------------------------------------------------------

namespace {

// A position inside the window. The comparison is needed by std::find in define as well as by the
// checks.
struct Place {
    int row, col;
    bool operator==(const Place&) const = default;
};

void PrintTo(const Place& p, std::ostream* os) { *os << "(" << p.row << ", " << p.col << ")"; }

// The window rectangle is in screen positions, while the items are relative to the interior.
struct Layout {
    int top, left, bottom, right;
    std::vector<Place> items;  // in the order they are added
};

// Two columns of eight items in a window 10 rows high and 47 wide.
Layout two_columns()
{
    // Ten rows less the border leave rows 0 to 7, so the items fill the interior from top to
    // bottom.
    Layout l{12, 17, 21, 63, {}};
    for (int col : {2, 25}) {
        for (int row = 0; row <= 7; ++row) {
            l.items.push_back({row, col});
        }
    }
    return l;
}

// Two columns of rows 1-8 and one item below them between the columns, in a
// window 12 rows high and 61 wide.
Layout columns_with_middle_item()
{
    Layout l{11, 10, 22, 70, {}};
    for (int col : {2, 30}) {
        for (int row = 1; row <= 8; ++row) {
            l.items.push_back({row, col});
        }
    }
    // Column 15 lies between 2 and 30 and row 9 lies below all the others. By columns this item
    // comes in the middle, by rows it comes last, which tells the two orders apart.
    l.items.push_back({9, 15});
    return l;
}

// One column of rows 1-10.
Layout one_column()
{
    // The items leave interior rows 0 and 11 empty, so wrapping has to go by the items and not by
    // the edges of the window.
    Layout l{8, 30, 21, 50, {}};
    for (int row = 1; row <= 10; ++row) {
        l.items.push_back({row, 2});
    }
    return l;
}

// Builds the layout as a menu, with tags from 1 in the order of its items. An item whose place is
// in the second list is made unselectable.
void define(const Layout& layout, const std::vector<Place>& unselectable)
{
    ASSERT_EQ(menu_begin(layout.top, layout.left, layout.bottom, layout.right, 3, WINDOW, WINDOW, nullptr),
              WERR_NONE);
    int tag = 1;
    for (const Place& p : layout.items) {
        const bool off = std::find(unselectable.begin(), unselectable.end(), p) != unselectable.end();
        ASSERT_EQ(menu_add_item(p.row, p.col, "Item", 'X', tag++, off ? ITEM_UNSELECTABLE : 0, nullptr),
                  WERR_NONE);
    }
    ASSERT_EQ(menu_end(1, 0x07, 0, 0, TEXT, SELECT, UNSELECTABLE, BAR), WERR_NONE);
}

// Searches the newest item first, and gives null when there is none at that place.
MenuItemRecord* item_at(Place p)
{
    for (MenuItemRecord* item = window_system.current_menu->items; item; item = item->older) {
        if (item->row == p.row && item->col == p.col) {
            return item;
        }
    }
    return nullptr;
}

using Move = MenuItemRecord* (*)(MenuItemRecord*);
// Home and End do not depend on where the bar is. The unused parameter gives them the same type as
// the four steps, so one table can hold them all.
MenuItemRecord* home(MenuItemRecord*) { return menu_first_item(); }
MenuItemRecord* end(MenuItemRecord*) { return menu_last_item(); }

// One press of a key: the bar is at from, and move must return the item at to.
struct MoveCase {
    const char* name;
    Layout layout;
    std::vector<Place> unselectable;
    Move move;
    Place from;  // not used by Home and End
    Place to;
};

}  // namespace

using MenuBarMovement = ScriptedScreen;

TEST_F(MenuBarMovement, GoesToTheNextItemInColumnOrRowOrder)
{
    // Up and down go by column and then by row: below (7, 2) comes the top of the next column, (0,
    // 25). Left and right go by row and then by column: after (0, 25) comes (1, 2). With the
    // middle item, down from (8, 2) gives (9, 15) and then (1, 30), because 15 is the next column.
    const MoveCase cases[] = {
        {"down the column", two_columns(), {}, menu_step_down, {3, 2}, {4, 2}},
        {"down into the next column", two_columns(), {}, menu_step_down, {7, 2}, {0, 25}},
        {"down wraps to the top-left", two_columns(), {}, menu_step_down, {7, 25}, {0, 2}},
        {"up into the previous column", two_columns(), {}, menu_step_up, {0, 25}, {7, 2}},
        {"up wraps to the bottom-right", two_columns(), {}, menu_step_up, {0, 2}, {7, 25}},
        {"right along the row", two_columns(), {}, menu_step_right, {3, 2}, {3, 25}},
        {"right onto the next row", two_columns(), {}, menu_step_right, {0, 25}, {1, 2}},
        {"right wraps to the top-left", two_columns(), {}, menu_step_right, {7, 25}, {0, 2}},
        {"left onto the previous row", two_columns(), {}, menu_step_left, {1, 2}, {0, 25}},
        {"left wraps to the bottom-right", two_columns(), {}, menu_step_left, {0, 2}, {7, 25}},
        {"home", two_columns(), {}, home, {5, 25}, {0, 2}},
        {"end", two_columns(), {}, end, {5, 2}, {7, 25}},
        {"down reaches the middle column first", columns_with_middle_item(), {}, menu_step_down, {8, 2}, {9, 15}},
        {"down from the middle column", columns_with_middle_item(), {}, menu_step_down, {9, 15}, {1, 30}},
        {"up into the middle column", columns_with_middle_item(), {}, menu_step_up, {1, 30}, {9, 15}},
        {"right from the last row", columns_with_middle_item(), {}, menu_step_right, {8, 30}, {9, 15}},
        {"one column: down wraps", one_column(), {}, menu_step_down, {10, 2}, {1, 2}},
        {"one column: up wraps", one_column(), {}, menu_step_up, {1, 2}, {10, 2}},
        {"one column: right steps down", one_column(), {}, menu_step_right, {4, 2}, {5, 2}},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is reset as the previous pass freed its menu.
        window_system = WindowSystem{};
        define(c.layout, c.unselectable);
        MenuItemRecord* const to = c.move(item_at(c.from));
        // An ASSERT, because the next line reads through the pointer.
        ASSERT_NE(to, nullptr);
        EXPECT_EQ((Place{to->row, to->col}), c.to);
        menu_free(window_system.current_menu);
    }
}

TEST_F(MenuBarMovement, SkipsUnselectableItems)
{
    // Within a walk the order of the key holds: from (4, 2) down, past the rest of the column and
    // (0, 25), comes (1, 25). After a wrap the search goes on by rows, as for Home and End. Down
    // from (7, 25) meets the unselectable (0, 2) and takes (0, 25), not (1, 2), and up from (0, 2)
    // takes (7, 2), not (6, 25).
    const MoveCase cases[] = {
        {"down over several", one_column(), {{3, 2}, {4, 2}, {5, 2}}, menu_step_down, {2, 2}, {6, 2}},
        {"up over several", one_column(), {{3, 2}, {4, 2}, {5, 2}}, menu_step_up, {6, 2}, {2, 2}},
        {"down over the one before the last", one_column(), {{9, 2}}, menu_step_down, {8, 2}, {10, 2}},
        {"up over it", one_column(), {{9, 2}}, menu_step_up, {10, 2}, {8, 2}},
        {"down past the last wraps", one_column(), {{10, 2}}, menu_step_down, {9, 2}, {1, 2}},
        {"home onto an unselectable corner", two_columns(), {{0, 2}}, home, {4, 2}, {0, 25}},
        {"home over a whole row", two_columns(), {{0, 2}, {0, 25}, {1, 2}}, home, {4, 2}, {1, 25}},
        {"end onto an unselectable corner", two_columns(), {{7, 25}}, end, {4, 2}, {7, 2}},
        {"end in one column", one_column(), {{10, 2}, {9, 2}}, end, {4, 2}, {8, 2}},
        {"down wraps onto an unselectable corner", two_columns(), {{0, 2}}, menu_step_down, {7, 25}, {0, 25}},
        {"up wraps onto an unselectable corner", two_columns(), {{7, 25}}, menu_step_up, {0, 2}, {7, 2}},
        {"down over the rest of the column", two_columns(), {{5, 2}, {6, 2}, {7, 2}, {0, 25}}, menu_step_down,
         {4, 2}, {1, 25}},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        window_system = WindowSystem{};
        define(c.layout, c.unselectable);
        MenuItemRecord* const to = c.move(item_at(c.from));
        ASSERT_NE(to, nullptr);
        // Places are compared rather than pointers, so a failure prints row and column.
        EXPECT_EQ((Place{to->row, to->col}), c.to);
        menu_free(window_system.current_menu);
    }
}

TEST_F(MenuBarMovement, OfTwoItemsAtOnePlaceTheNewerIsFound)
{
    // Tags 1 and 4 share row 1, tags 3 and 5 share row 3, and tag 2 stands alone between them.
    ASSERT_EQ(menu_begin(8, 30, 21, 50, 3, WINDOW, WINDOW, nullptr), WERR_NONE);
    ASSERT_EQ(menu_add_item(1, 2, "Older", 'O', 1, 0, nullptr), WERR_NONE);
    ASSERT_EQ(menu_add_item(2, 2, "Start", 'S', 2, 0, nullptr), WERR_NONE);
    ASSERT_EQ(menu_add_item(3, 2, "Older", 'O', 3, 0, nullptr), WERR_NONE);
    ASSERT_EQ(menu_add_item(1, 2, "Newer", 'N', 4, 0, nullptr), WERR_NONE);
    ASSERT_EQ(menu_add_item(3, 2, "Newer", 'N', 5, 0, nullptr), WERR_NONE);
    ASSERT_EQ(menu_end(1, MENU_VERTICAL, 0, 0, TEXT, SELECT, UNSELECTABLE, BAR), WERR_NONE);
    MenuItemRecord* const start = menu_find_item_by_tag(2);

    EXPECT_EQ(menu_first_item()->tag, 4);
    EXPECT_EQ(menu_last_item()->tag, 5);
    // Rows 1 and 3 each hold two selectable items, and the one added later is returned in every
    // direction. In a single column, right acts like down and left like up.
    EXPECT_EQ(menu_step_down(start)->tag, 5);
    EXPECT_EQ(menu_step_up(start)->tag, 4);
    EXPECT_EQ(menu_step_right(start)->tag, 5);
    EXPECT_EQ(menu_step_left(start)->tag, 4);
}

// Menus that a walk past unselectable items would go round for ever in:
// every step must come back.
TEST_F(MenuBarMovement, WithoutASelectableItemEveryMoveGivesNone)
{
    ASSERT_EQ(menu_begin(8, 30, 21, 50, 3, WINDOW, WINDOW, nullptr), WERR_NONE);
    for (int row = 0; row < 4; ++row) {
        // The row is used as the tag, so tag 2 is an item with others both above and below it.
        ASSERT_EQ(menu_add_item(row, 2, "Off", 'O', row, ITEM_UNSELECTABLE, nullptr), WERR_NONE);
    }
    ASSERT_EQ(menu_end(0, MENU_VERTICAL, 0, 0, TEXT, SELECT, UNSELECTABLE, BAR), WERR_NONE);
    MenuItemRecord* const some = menu_find_item_by_tag(2);

    EXPECT_EQ(menu_first_item(), nullptr);
    EXPECT_EQ(menu_last_item(), nullptr);
    for (Move move : {menu_step_down, menu_step_up, menu_step_right, menu_step_left}) {
        // Null is the answer even though the starting item exists, so a caller has to be ready for
        // a move without a result.
        EXPECT_EQ(move(some), nullptr);
    }
}

TEST_F(MenuBarMovement, SelectableItemHiddenUnderAnotherIsStillFound)
{
    // The newer, unselectable item at (0, 2) hides the selectable one below
    // it from every search: Home and End find only the unselectable one, and
    // a step from the hidden item wraps back to it.
    ASSERT_EQ(menu_begin(8, 30, 21, 50, 3, WINDOW, WINDOW, nullptr), WERR_NONE);
    // The selectable item is added first, so the unselectable one at the same place is the newer
    // of the two.
    ASSERT_EQ(menu_add_item(0, 2, "Hidden", 'H', 1, 0, nullptr), WERR_NONE);
    ASSERT_EQ(menu_add_item(0, 2, "Cover", 'C', 2, ITEM_UNSELECTABLE, nullptr), WERR_NONE);
    ASSERT_EQ(menu_end(1, MENU_VERTICAL, 0, 0, TEXT, SELECT, UNSELECTABLE, BAR), WERR_NONE);
    MenuItemRecord* const hidden = menu_find_item_by_tag(1);

    // Being newer does not help the cover here: both ends give the item that can be selected.
    EXPECT_EQ(menu_first_item(), hidden);
    EXPECT_EQ(menu_last_item(), hidden);
    for (Move move : {menu_step_down, menu_step_up, menu_step_right, menu_step_left}) {
        // It is the only selectable item, so each step comes back to where it began instead of
        // giving null.
        EXPECT_EQ(move(hidden), hidden);  // the bar stays
    }
}
