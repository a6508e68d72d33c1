// Running menus on the scripted PC: the checks before a run, the bar and
// the keys, choosing items, leaving with Esc, and menus run from inside
// another menu's action.
#include <functional>
#include <initializer_list>
#include <vector>

#include "input/keyboard.h"
#include "menu/menu.h"
#include "screen/window_output.h"
#include "support/scripted_pc.h"

namespace {

// The five attributes all differ, so the attribute of a single cell tells whether it shows plain
// item text, a selection character, an unselectable item, the bar or bare window. The tests rely
// on that; two equal values would make checks such as tags_under_bar ambiguous.
constexpr int TEXT = 0x1D;
constexpr int SELECT = 0x1F;
constexpr int UNSELECTABLE = 0x13;
constexpr int BAR = 0x4F;
constexpr int WINDOW = 0x1E;

// The low byte of a key code holds the character, as in 0x1F73 for s further down. It is zero in
// these four, so they carry no character that could choose an item.
constexpr KeyCode KEY_F1 = 0x3B00;
constexpr KeyCode KEY_PGUP = 0x4900;
constexpr KeyCode KEY_CTRL_BREAK = 0x0000;
constexpr KeyCode KEY_ALT_X = 0x2D00;

// One row of arguments for menu_add_item, in its order. row and col count from 0 at the first cell
// inside the window border, not from the corner of the screen.
struct ItemRow {
    int row, col;
    const char* text;
    char select_char;
    int tag;
    int flags;
    MenuRoutine action;
};

// Screen coordinates that include the border: top 12 and bottom 21 make a window 10 rows high with
// 8 rows inside, 13 to 20. Note the order, top and left before bottom and right.
struct Rect {
    int top, left, bottom, right, box_type;
};

// Where the outer menus of these tests open.
constexpr Rect MENU_RECT{8, 30, 21, 50, 3};

// Takes a menu through the whole sequence of begin, items and end, which leaves it ready for
// menu_run. The return type has to be void because ASSERT_EQ returns from the function on failure.
// That return leaves define and not the test, so a failed definition shows up again in the checks
// that follow.
void define(const std::vector<ItemRow>& items, int initial_tag, int menu_type = MENU_VERTICAL,
            MenuRoutine on_open = nullptr, Rect rect = MENU_RECT)
{
    ASSERT_EQ(menu_begin(rect.top, rect.left, rect.bottom, rect.right, rect.box_type, WINDOW, WINDOW, on_open),
              WERR_NONE);
    for (const ItemRow& i : items) {
        ASSERT_EQ(menu_add_item(i.row, i.col, i.text, i.select_char, i.tag, i.flags, i.action), WERR_NONE);
    }
    ASSERT_EQ(menu_end(initial_tag, menu_type, 0, 0, TEXT, SELECT, UNSELECTABLE, BAR), WERR_NONE);
}

// What an action saw when it was called.
struct Choice {
    // For a routine that returns a result instead of choosing an item, record_choice is given that
    // result here, so -1 can stand for a refused run.
    int tag;
    std::vector<int> bar;  // tags of the items shown under the bar
    int windows;
    // Kept for comparing addresses. The menu is freed when its run ends, so it must not be
    // dereferenced after that.
    MenuRecord* current_menu;
    // Is -1 when the menu has no current item.
    int current_item;  // tag of the running menu's current
};

}  // namespace

class MenuRun;
// Menu routines take no arguments, so they reach the fixture of the test in progress through this
// pointer. SetUp sets it and TearDown clears it; a routine called outside a test would dereference
// null.
static MenuRun* running = nullptr;

class MenuRun : public ScriptedScreen {
protected:
    void SetUp() override
    {
        ScriptedScreen::SetUp();
        running = this;
        // Taken after the base class has prepared the screen and before any menu opens. Later
        // comparisons with it show that closing a window restored characters and attributes alike.
        blank = pc.store_copy();
    }
    void TearDown() override { running = nullptr; }

public:
    // Tags of the items of menu whose first cell shows the bar colour.
    std::vector<int> tags_under_bar(const MenuRecord* menu) const
    {
        std::vector<int> tags;
        // The list starts at the item added last and follows older, so with several hits the tags
        // would come out in reverse order of definition. The tests expect one tag, which also
        // proves that the bar was removed from the item it left.
        for (const MenuItemRecord* item = menu->items; item; item = item->older) {
            // The 1 added to each coordinate steps over the border. In MENU_RECT an item at row 1,
            // column 2 has its first cell at screen row 8 + 1 + 1 = 10 and column 30 + 1 + 2 = 33.
            if (pc.attr_at(menu->top_row + 1 + item->row, menu->left_col + 1 + item->col) == BAR) {
                tags.push_back(item->tag);
            }
        }
        return tags;
    }

    // Needs a current menu, since it reads the menu's items without a null check. It is therefore
    // called from on_open routines and actions, not after an outermost run has ended.
    void record_choice(int tag)
    {
        const MenuRecord* menu = window_system.current_menu;
        choices.push_back({tag, tags_under_bar(menu), window_system.window_count, window_system.current_menu,
                           menu->current ? menu->current->tag : -1});
    }

    // The bar at each key read of the menu being run.
    void record_bar_at_each_key()
    {
        // The callback runs before the key is taken, so entry 0 is the bar as the menu opened and
        // entry n is the bar after n keys. The Esc that ends a run adds an entry for the state
        // before it but none after it.
        pc.on_key_wait = [this] { bars.push_back(tags_under_bar(window_system.current_menu)); };
    }

    std::vector<uint8_t> blank;
    std::vector<Choice> choices;
    std::vector<std::vector<int>> bars;
    // Filled in by note_outer_menu. After the run the menu is freed, so the tests compare this
    // address and do not follow it.
    MenuRecord* outer = nullptr;
    WindowHandle outer_window = 0;
    std::function<void()> hook;  // what the routines below do besides recording
};

namespace {

// A routine cannot be handed a tag at run time, so the tag is a template argument and chosen<1>
// and chosen<2> are separate functions. The same template serves as on_open, usually with tag 0.
template <int Tag>
void chosen()
{
    // Recorded before the hook runs, because a hook may open windows or discard menus and the
    // record has to show the state the menu handed over.
    running->record_choice(Tag);
    if (running->hook) {
        running->hook();
    }
}

// Used as on_open of the outer menu, when that menu is already current and its window active.
// Inner menus get no such routine, so the noted values keep meaning the outer one.
void note_outer_menu()
{
    running->outer = window_system.current_menu;
    running->outer_window = window_system.active->handle;
}

// Rows 1-8 selectable, 9 not, 10 selectable; the tag is the row.
std::vector<ItemRow> one_column(MenuRoutine action = nullptr)
{
    // The action decides how a run goes on: with chosen<0> a chosen item returns to the key loop,
    // while with the default null it ends the run with the item's tag. The gap at row 9 makes the
    // bar skip from 8 to 10 and back.
    return {
        {1, 2, "re-Initialize ", 'I', 1, 0, action},  {2, 2, "Line spacing  ", 'L', 2, 0, action},
        {3, 2, "printing stYle", 'Y', 3, 0, action},  {4, 2, "printing Color", 'C', 4, 0, action},
        {5, 2, "printing Fonts", 'F', 5, 0, action},  {6, 2, "Enhancement   ", 'E', 6, 0, action},
        {7, 2, "iBm codes     ", 'B', 7, 0, action},  {8, 2, "Odds & Ends   ", 'O', 8, 0, action},
        {9, 2, "RESERVED      ", ' ', 9, ITEM_UNSELECTABLE, nullptr},
        {10, 2, "oSshell      ", 'S', 10, 0, action},
    };
}

}  // namespace

// --- before the key loop ----------------------------------------------------

TEST_F(MenuRun, RunIsRefusedWithoutAFinishedDefinition)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything and work on the
        // global window_system alone.
        void (*setup)();
        int error;
    };
    const Case cases[] = {
        {"no menu", [] {}, WERR_NOMENU},
        {"begun, no item", [] { menu_begin(8, 30, 21, 50, 3, WINDOW, WINDOW, nullptr); }, WERR_MENUOPEN},
        {"begun, one item",
         [] {
             // Calls menu_begin directly, because define would also finish the menu and the case
             // needs it left open.
             menu_begin(8, 30, 21, 50, 3, WINDOW, WINDOW, nullptr);
             menu_add_item(1, 2, "Item", 'I', 1, 0, nullptr);
         },
         WERR_MENUOPEN},
        {"a second menu begun",
         [] {
             // The first menu is complete, yet the run is refused: an unfinished definition on top
             // counts, and menu_run does not fall back to the finished menu below it.
             define({{1, 2, "Item", 'I', 1, 0, nullptr}}, 1);
             menu_begin(8, 30, 21, 50, 3, WINDOW, WINDOW, nullptr);
             menu_add_item(1, 2, "Item", 'I', 1, 0, nullptr);
         },
         WERR_MENUOPEN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window system is global, so it is reset to keep one case's menus out of the next.
        window_system = WindowSystem{};
        c.setup();
        const WindowSystem before = window_system;
        // If the menu did run, this Esc would end it. The count of key reads staying at 0 proves
        // that the key loop was not reached.
        pc.press(KEY_ESC);

        EXPECT_EQ(menu_run(), -1);
        EXPECT_EQ(window_system.last_error, c.error);
        EXPECT_EQ(window_system.window_count, 0);
        EXPECT_EQ(pc.key_reads, 0);
        EXPECT_EQ(pc.store_copy(), blank);
        // Together these four checks show that a refusal leaves a half-made definition as it
        // stood, with its menu and item depth unchanged.
        EXPECT_EQ(window_system.menu_stack, before.menu_stack);
        EXPECT_EQ(window_system.current_menu, before.current_menu);
        EXPECT_EQ(window_system.definition_depth, before.definition_depth);
        EXPECT_EQ(window_system.item_depth, before.item_depth);
    }
}

TEST_F(MenuRun, RefusedWindowLeavesTheMenuDefinedAndCurrent)
{
    struct Case {
        const char* name;
        Rect rect;
        bool no_memory;
        int error;
    };
    const Case cases[] = {
        {"box type 6", {8, 30, 21, 50, 6}, false, WERR_BOXTYPE},
        {"too low", {8, 30, 8, 50, 3}, false, WERR_COORD},
        {"no memory", MENU_RECT, true, WERR_ALLOC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_system = WindowSystem{};
        choices.clear();
        // chosen<0> is the on_open routine here and the items have no action, so the size of
        // choices is the number of on_open calls.
        define(one_column(), 1, MENU_VERTICAL, chosen<0>, c.rect);
        MenuRecord* const menu = window_system.current_menu;
        // Counted after the definition, so it includes the menu and its items. Equality after the
        // refused run means that nothing was freed and nothing was leaked.
        const std::size_t live = pc.live_allocations();
        if (c.no_memory) {
            // Set up after define, so that the failure hits the opening of the window and not the
            // definition.
            pc.fail_allocation(1);
        }

        EXPECT_EQ(menu_run(), -1);
        EXPECT_EQ(window_system.last_error, c.error);
        EXPECT_EQ(window_system.current_menu, menu);
        EXPECT_EQ(window_system.menu_stack, menu);
        EXPECT_EQ(pc.live_allocations(), live);
        EXPECT_EQ(window_system.window_count, 0);
        EXPECT_TRUE(choices.empty()) << "on_open was called";
        EXPECT_EQ(pc.store_copy(), blank);

        // Still defined: with a window that opens it runs.
        menu->top_row = MENU_RECT.top;
        // Left and right need no reset, as the three cases share columns 30 and 50.
        menu->bottom_row = MENU_RECT.bottom;
        menu->box_type = MENU_RECT.box_type;
        pc.press(KEY_ESC);
        EXPECT_EQ(menu_run(), -1);
        EXPECT_EQ(window_system.last_error, WERR_ESCAPE);
        // choices was cleared before the refused run, so the one entry comes from the second run.
        EXPECT_EQ(choices.size(), 1u);
        EXPECT_EQ(pc.live_allocations(), 0u);
        EXPECT_EQ(pc.store_copy(), blank);
    }
}

TEST_F(MenuRun, MenuWithoutASelectableItemOpensAndClosesAgain)
{
    // The initial tag 1 names an existing item, but an unselectable one. With nothing for the bar
    // to stand on, the run ends with WERR_NOITEMS after on_open and before the first key is read.
    define({{1, 2, "RESERVED", 'R', 1, ITEM_UNSELECTABLE, nullptr}, {2, 2, "Off", 'O', 2, ITEM_UNSELECTABLE, nullptr}},
           1, MENU_VERTICAL, chosen<0>);
    EXPECT_EQ(menu_run(), -1);
    EXPECT_EQ(window_system.last_error, WERR_NOITEMS);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].windows, 1);  // on_open saw the menu window
    EXPECT_EQ(pc.key_reads, 0);
    EXPECT_EQ(window_system.window_count, 0);
    EXPECT_EQ(pc.store_copy(), blank);
    EXPECT_EQ(pc.live_allocations(), 0u);
    // Unlike a refused window, this failure uses the menu up: it is freed and cannot be run again.
    EXPECT_EQ(window_system.current_menu, nullptr);
    EXPECT_EQ(window_system.menu_stack, nullptr);
}

TEST_F(MenuRun, OnOpenIsCalledOnceTheWindowIsOpenAndBeforeTheItemsAreDrawn)
{
    define(one_column(), 1, MENU_VERTICAL, chosen<0>);
    MenuRecord* const menu = window_system.current_menu;
    // The hook runs inside on_open, through chosen<0>. Row 8 + 2 and column 30 + 3 are the first
    // cell of the first item, which still has the window's attribute at that moment.
    hook = [this] {
        EXPECT_EQ(window_system.active->top, MENU_RECT.top);
        EXPECT_EQ(window_system.active->left, MENU_RECT.left);
        EXPECT_EQ(pc.attr_at(MENU_RECT.top + 2, MENU_RECT.left + 3), WINDOW);  // first item not drawn yet
    };
    pc.press(KEY_ESC);
    menu_run();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].windows, 1);
    EXPECT_EQ(choices[0].current_menu, menu);
}

TEST_F(MenuRun, BarStartsOnTheInitialItemOrTheFirstSelectableOne)
{
    struct Case {
        const char* name;
        int initial_tag;
        bool first_unselectable;
        int bar;
    };
    const Case cases[] = {
        {"initial item", 4, false, 4},
        {"last item", 10, false, 10},
        {"no such tag", 99, false, 1},
        {"unselectable initial item", 9, false, 1},
        {"top-left item unselectable", 99, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_system = WindowSystem{};
        bars.clear();
        std::vector<ItemRow> items = one_column();
        if (c.first_unselectable) {
            // With row 1 unselectable and tag 99 matching nothing, the search for a start has to
            // pass over row 1 and settle on row 2.
            items[0].flags = ITEM_UNSELECTABLE;
        }
        define(items, c.initial_tag);
        record_bar_at_each_key();
        pc.press(KEY_ESC);
        menu_run();
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_EQ(bars[0], std::vector<int>{c.bar});
    }
}

TEST_F(MenuRun, ItemsAreDrawnOnTheirRowsWithTheirMarks)
{
    define(one_column(), 4);
    pc.on_key_wait = [this] {
        // The first cell inside the border, from which item rows and columns count.
        const int top = MENU_RECT.top + 1, left = MENU_RECT.left + 1;
        EXPECT_EQ(pc.text_at(top + 1, left + 2, 14), "re-Initialize ");
        EXPECT_EQ(pc.text_at(top + 10, left + 2, 13), "oSshell      ");
        EXPECT_EQ(pc.attr_at(top + 1, left + 2 + 3), SELECT);
        EXPECT_EQ(pc.attr_at(top + 1, left + 2), TEXT);
        EXPECT_EQ(pc.attr_at(top + 9, left + 2), UNSELECTABLE);
        // Index 9 of "printing Color" is its selection character C. The bar covers it too, so
        // SELECT does not show through on the current item.
        EXPECT_EQ(pc.attr_at(top + 4, left + 2 + 9), BAR);
    };
    pc.press(KEY_ESC);
    menu_run();
    // One key read means that the callback, and with it the checks inside, ran once.
    EXPECT_EQ(pc.key_reads, 1);
}

// --- the key loop -------------------------------------------------------------

TEST_F(MenuRun, KeysMoveTheBarInAOneColumnMenu)
{
    define(one_column(chosen<0>), 1);
    record_bar_at_each_key();
    // Each expected entry is the bar before the key at the same position. Left and Right leave it
    // on 1, End goes to 10 and Home to 1. Up then wraps from 1 to 10 and goes on to 8, past the
    // unselectable 9; Down returns to 10 and wraps to 1. The ninth entry is read before Esc.
    pc.press({KEY_LEFT, KEY_RIGHT, KEY_END, KEY_HOME, KEY_UP, KEY_UP, KEY_DOWN, KEY_DOWN, KEY_ESC});
    menu_run();
    const std::vector<std::vector<int>> expected{{1}, {1}, {1}, {10}, {1}, {10}, {8}, {10}, {1}};
    EXPECT_EQ(bars, expected);
    EXPECT_TRUE(choices.empty());
}

TEST_F(MenuRun, ArrowKeysMoveOnlyInTheDirectionsOfTheMenuType)
{
    // Two columns, rows 0-7 at columns 2 (tags 1-8) and 25 (tags 11-18), in
    // a window 10 rows high and 47 wide; the bar starts at row 3, column 2.
    std::vector<ItemRow> items;
    for (int row = 0; row <= 7; ++row) {
        // The tags tell the columns apart: row 3 is tag 4 on the left and 14 on the right. The
        // shared selection character does not matter, as no letters are typed.
        items.push_back({row, 2, "Left item", 'X', row + 1, 0, nullptr});
        items.push_back({row, 25, "Right item", 'X', row + 11, 0, nullptr});
    }
    struct Case {
        int menu_type;
        KeyCode key;
        int bar;
    };
    // Bit 0x01 enables Left and Right, bit 0x02 Up and Down; 0x04 alone enables neither, though
    // Home and End still work. Left from tag 4, already in the left column, goes to the right end
    // of the row above, which is 13, while Right stays in the row and gives 14.
    const Case cases[] = {
        {0x01, KEY_UP, 4},    {0x01, KEY_DOWN, 4},  {0x01, KEY_LEFT, 13}, {0x01, KEY_RIGHT, 14},
        {0x02, KEY_UP, 3},    {0x02, KEY_DOWN, 5},  {0x02, KEY_LEFT, 4},  {0x02, KEY_RIGHT, 4},
        {0x07, KEY_UP, 3},    {0x07, KEY_DOWN, 5},  {0x07, KEY_LEFT, 13}, {0x07, KEY_RIGHT, 14},
        {0x04, KEY_UP, 4},    {0x04, KEY_LEFT, 4},  {0x04, KEY_HOME, 1},  {0x04, KEY_END, 18},
        {0x01, KEY_HOME, 1},  {0x02, KEY_END, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.menu_type << " key " << std::hex << c.key);
        window_system = WindowSystem{};
        bars.clear();
        define(items, 4, c.menu_type, nullptr, {12, 17, 21, 63, 3});
        record_bar_at_each_key();
        pc.press({c.key, KEY_ESC});
        menu_run();
        ASSERT_EQ(bars.size(), 2u);
        // bars[0] is the start on tag 4, and bars[1] is the bar after the key under test.
        EXPECT_EQ(bars[1], std::vector<int>{c.bar});
    }
}

TEST_F(MenuRun, SelectionCharacterMovesTheBarAndChoosesAtOnce)
{
    std::vector<ItemRow> items = one_column();
    // The other items keep a null action. This one needs an action, or choosing it would end the
    // run before the second key wait could show where the bar stays.
    items[0].action = chosen<1>;  // re-Initialize, selection character I
    define(items, 4);
    MenuRecord* const menu = window_system.current_menu;
    record_bar_at_each_key();
    pc.press_text("i");
    pc.press(KEY_ESC);

    menu_run();
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].bar, std::vector<int>{1});
    EXPECT_EQ(choices[0].windows, 1);  // the menu window is still open
    EXPECT_EQ(choices[0].current_menu, menu);
    EXPECT_EQ(choices[0].current_item, 1);
    const std::vector<std::vector<int>> expected{{4}, {1}};  // and the bar stays there
    EXPECT_EQ(bars, expected);
}

TEST_F(MenuRun, SelectionCharactersMatchLettersInEitherCase)
{
    struct Case {
        char select_char;
        const char* typed;
        bool chosen;
    };
    // The brackets are the telling cases: [ is 0x5B and { is 0x7B, the same difference of 0x20 as
    // between upper and lower case. Matching must fold letters and nothing else, so clearing that
    // bit in every character would fail here.
    const Case cases[] = {
        {'I', "i", true},  {'I', "I", true},  {'n', "N", true},  {'n', "n", true},
        {'&', "&", true},  {'1', "1", true},  {'[', "{", false}, {'{', "[", false},
        {'1', "!", false}, {'I', "j", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "select '" << c.select_char << "' typed " << c.typed);
        window_system = WindowSystem{};
        choices.clear();
        // The bar starts on item 1, so a recorded tag 2 shows that the typed character moved it
        // before choosing.
        define({{1, 2, "Start", 'Q', 1, 0, chosen<1>}, {2, 2, "Target", c.select_char, 2, 0, chosen<2>}}, 1);
        pc.press_text(c.typed);
        pc.press(KEY_ESC);
        menu_run();
        EXPECT_EQ(choices.size(), c.chosen ? 1u : 0u);
        if (c.chosen && !choices.empty()) {
            EXPECT_EQ(choices[0].tag, 2);
        }
    }
}

TEST_F(MenuRun, OfTwoItemsWithOneSelectionCharacterTheLaterWins)
{
    // Item 3 comes last but is unselectable, so it is passed over and item 2 wins. The second X is
    // typed with the bar already on item 2 and chooses it again instead of moving to item 1.
    define({{1, 2, "Xerox", 'X', 1, 0, chosen<1>},
            {2, 2, "eXtra", 'X', 2, 0, chosen<2>},
            {3, 2, "neXt", 'X', 3, ITEM_UNSELECTABLE, chosen<3>}},
           1);
    pc.press_text("xX");
    pc.press(KEY_ESC);
    menu_run();
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].tag, 2);
    EXPECT_EQ(choices[1].tag, 2);
}

TEST_F(MenuRun, KeysWithoutAMeaningChangeNothing)
{
    define(one_column(chosen<0>), 4);
    std::vector<std::vector<uint8_t>> screens;
    pc.on_key_wait = [&] { screens.push_back(pc.store_copy()); };
    pc.press({KEY_F1, KEY_PGUP, KEY_CTRL_BREAK, KEY_ALT_X});
    pc.press_text("z ");  // no item has z; space is the unselectable item's
    pc.press(KEY_ESC);
    menu_run();
    // Four special keys, two characters and Esc make seven waits. The screen before Esc is the one
    // left after the final meaningless key.
    ASSERT_EQ(screens.size(), 7u);
    for (const std::vector<uint8_t>& screen : screens) {
        EXPECT_EQ(screen, screens[0]);
    }
    EXPECT_TRUE(choices.empty());
}

TEST_F(MenuRun, ActionRunsWithTheMenuOpenAndTheBarStaysOnItsItem)
{
    define(one_column(chosen<0>), 4);
    // The action opens a window over the menu and closes it again.
    hook = [] {
        // The window overlaps the menu and uses the same attribute as the bar, so cells left
        // behind would show up both in the bar tags and in the comparison of screens.
        win_open(10, 20, 16, 60, 1, 0x4F, 0x4F);
        win_write_string("Printer not ready");
        win_close();
    };
    std::vector<std::vector<uint8_t>> screens;
    pc.on_key_wait = [&] {
        bars.push_back(tags_under_bar(window_system.current_menu));
        screens.push_back(pc.store_copy());
    };
    // Down moves the bar from 4 to 5 and the two Enters choose item 5 twice. screens[1] is taken
    // after Down and before the first Enter, which makes it the reference for the two that follow.
    pc.press({KEY_DOWN, KEY_ENTER, KEY_ENTER, KEY_ESC});
    menu_run();

    ASSERT_EQ(choices.size(), 2u);
    for (const Choice& c : choices) {
        EXPECT_EQ(c.bar, std::vector<int>{5});
        EXPECT_EQ(c.windows, 1);
        EXPECT_EQ(c.current_item, 5);
    }
    const std::vector<std::vector<int>> expected{{4}, {5}, {5}, {5}};
    EXPECT_EQ(bars, expected);
    ASSERT_EQ(screens.size(), 4u);
    EXPECT_EQ(screens[2], screens[1]);  // the action's window left nothing behind
    EXPECT_EQ(screens[3], screens[1]);
}

TEST_F(MenuRun, ItemWithoutAnActionEndsTheRunWithItsTag)
{
    struct Case {
        const char* name;
        std::initializer_list<KeyCode> keys;
        int result;
    };
    const Case cases[] = {
        {"Enter", {KEY_ENTER}, 4},
        {"Down, Enter", {KEY_DOWN, KEY_ENTER}, 5},
        {"selection character", {0x1F73 /* s */}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window_system = WindowSystem{};
        define(one_column(), 4);
        // No Esc is queued: the item itself has to end the run. Empty keys at the end show that
        // the run took what it was given and asked for no more.
        pc.press(c.keys);
        EXPECT_EQ(menu_run(), c.result);
        EXPECT_EQ(window_system.last_error, WERR_NONE);
        EXPECT_EQ(window_system.window_count, 0);
        EXPECT_EQ(pc.store_copy(), blank);
        EXPECT_EQ(pc.live_allocations(), 0u);
        EXPECT_EQ(window_system.current_menu, nullptr);
        EXPECT_EQ(window_system.menu_stack, nullptr);
        EXPECT_EQ(pc.keys_left(), 0u);
    }
}

// Although the items have an action, Esc does not call it, even with the bar freshly moved to
// another item.
TEST_F(MenuRun, EscClosesTheWindowAndFreesTheMenu)
{
    define(one_column(chosen<0>), 4);
    pc.press({KEY_DOWN, KEY_ESC});
    EXPECT_EQ(menu_run(), -1);
    EXPECT_EQ(window_system.last_error, WERR_ESCAPE);
    EXPECT_EQ(window_system.window_count, 0);
    EXPECT_EQ(pc.store_copy(), blank);
    EXPECT_EQ(pc.live_allocations(), 0u);
    EXPECT_EQ(window_system.current_menu, nullptr);
    EXPECT_EQ(window_system.menu_stack, nullptr);
    EXPECT_TRUE(choices.empty());
}

// --- menus run from inside a menu --------------------------------------------

namespace {

// Reaches row 22, one below the outer menu's last row 21, so closing it must restore part of the
// outer menu as well as screen outside it.
constexpr Rect INNER_RECT{12, 34, 22, 46, 3};

struct InnerRun {
    int result;
    int error;
    MenuRecord* current_menu;  // right after the inner run
};
// At file level because run_inner_menu is a plain function. It outlives a test, so
// NestedMenuRun::SetUp empties it.
std::vector<InnerRun> inner_runs;

// The action of the outer menu's second item: a menu of its own.
void run_inner_menu()
{
    // Must come before define, which makes the inner menu current; this way the record shows the
    // outer menu.
    running->record_choice(2);
    // Tags 17 and 18 do not occur in the outer menu, so a bar tag also tells which menu was being
    // run.
    define({{1, 2, "blacK ", 'K', 17, 0, chosen<17>}, {2, 2, "Red   ", 'R', 18, 0, chosen<18>}}, 17,
           MENU_VERTICAL, nullptr, INNER_RECT);
    const int result = menu_run();
    inner_runs.push_back({result, window_system.last_error, window_system.current_menu});
}

std::vector<ItemRow> outer_items()
{
    return {{1, 2, "re-Initialize ", 'I', 1, 0, chosen<1>},
            {2, 2, "printing Color", 'C', 2, 0, run_inner_menu},
            {3, 2, "oSshell      ", 'S', 3, 0, chosen<3>}};
}

// The state at one key wait. The pointers serve for comparison by address, as the menus they name
// may be freed by the time a test looks at them.
struct Wait {
    MenuRecord* current_menu;
    MenuRecord* older;  // of current_menu, then
    MenuRecord* menu_stack;
    int menus;  // on the stack
    WindowHandle active;
    std::vector<int> bar;
    std::vector<uint8_t> screen;
};

int stack_size()
{
    int n = 0;
    // Counts from the top of the stack, so menus that were refused and left there are included,
    // not just those that run.
    for (const MenuRecord* m = window_system.menu_stack; m; m = m->older) {
        ++n;
    }
    return n;
}

}  // namespace

class NestedMenuRun : public MenuRun {
protected:
    void SetUp() override
    {
        MenuRun::SetUp();
        inner_runs.clear();
        // Replaces the need for record_bar_at_each_key in the nested tests. A key is read while a
        // menu runs, so current_menu and the active window can be used without a check.
        pc.on_key_wait = [this] {
            const MenuRecord* menu = window_system.current_menu;
            waits.push_back({window_system.current_menu, menu->older, window_system.menu_stack, stack_size(),
                             window_system.active->handle, tags_under_bar(menu), pc.store_copy()});
        };
    }
    std::vector<Wait> waits;
};

TEST_F(NestedMenuRun, InnerMenuStacksOnTheOuterAndLeavesItAsItWas)
{
    define(outer_items(), 1, MENU_VERTICAL, note_outer_menu);
    // The waits are: outer on 1, outer on 2, inner on 17, inner on 18, and outer on 2 again. The
    // first Esc ends the inner run and the second the outer one.
    pc.press({KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_ESC, KEY_ESC});
    EXPECT_EQ(menu_run(), -1);

    ASSERT_EQ(waits.size(), 5u);
    ASSERT_NE(outer, nullptr);
    const Wait& inner = waits[2];
    EXPECT_NE(inner.current_menu, outer);
    EXPECT_EQ(inner.menu_stack, inner.current_menu);
    EXPECT_EQ(inner.older, outer);
    // Handles count up, so the window opened right after the outer one has the next number.
    EXPECT_EQ(inner.active, outer_window + 1);
    EXPECT_EQ(inner.bar, std::vector<int>{17});
    EXPECT_EQ(waits[3].bar, std::vector<int>{18});

    ASSERT_EQ(inner_runs.size(), 1u);
    EXPECT_EQ(inner_runs[0].result, -1);
    EXPECT_EQ(inner_runs[0].error, WERR_ESCAPE);
    // Read inside the action, just after the inner menu_run returned: the outer menu is current
    // again by then, before control goes back to its key loop.
    EXPECT_EQ(inner_runs[0].current_menu, outer);

    const Wait& back = waits[4];
    EXPECT_EQ(back.current_menu, outer);
    EXPECT_EQ(back.menu_stack, outer);
    EXPECT_EQ(back.active, outer_window);
    EXPECT_EQ(back.bar, std::vector<int>{2});
    EXPECT_EQ(back.screen, waits[1].screen);  // exactly as before Enter
    EXPECT_EQ(pc.live_allocations(), 0u);
    EXPECT_EQ(window_system.current_menu, nullptr);
    EXPECT_EQ(window_system.menu_stack, nullptr);
    EXPECT_EQ(window_system.window_count, 0);
    EXPECT_EQ(pc.store_copy(), blank);
}

TEST_F(NestedMenuRun, OuterMenuIsNotFreedBeforeItsInnerMenuDuringTheRun)
{
    define(outer_items(), 2, MENU_VERTICAL, note_outer_menu);
    // The first Enter opens the inner menu and the second chooses its item 17, whose action
    // returns to the inner menu. That gives an outer wait, two inner ones and a last outer one.
    pc.press({KEY_ENTER, KEY_ENTER, KEY_ESC, KEY_ESC});
    menu_run();
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_EQ(waits[1].older, outer);
    EXPECT_EQ(outer, waits[0].current_menu);
    // The inner action saw the inner menu current, the outer's saw the outer.
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].current_menu, outer);
    EXPECT_EQ(choices[1].tag, 17);
    EXPECT_EQ(choices[1].current_menu, waits[1].current_menu);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

TEST_F(NestedMenuRun, AThousandRunsLeaveNothingAllocated)
{
    constexpr int RUNS = 1000;
    for (int i = 0; i < RUNS; ++i) {
        // Four keys use up one run: open the inner menu, choose in it, leave it, leave the outer
        // one. The 4000 keys are queued ahead and must be consumed in step, or later runs go
        // wrong.
        pc.press({KEY_ENTER, KEY_ENTER, KEY_ESC, KEY_ESC});
    }
    // Switches off the recording from SetUp, which would otherwise keep a copy of the screen for
    // each of the 4000 waits.
    pc.on_key_wait = nullptr;
    for (int i = 0; i < RUNS; ++i) {
        define(outer_items(), 2);
        ASSERT_EQ(menu_run(), -1);
        ASSERT_EQ(window_system.last_error, WERR_ESCAPE);
    }
    // Each run records the outer item through run_inner_menu and the inner one through chosen<17>.
    EXPECT_EQ(choices.size(), 2u * RUNS);
    EXPECT_EQ(pc.live_allocations(), 0u);
    EXPECT_EQ(window_system.window_count, 0);
    EXPECT_EQ(window_system.current_menu, nullptr);
    EXPECT_EQ(pc.store_copy(), blank);
}

namespace {

// An action whose menu cannot open its window and is left defined.
void run_refused_menu()
{
    // Box type 6 gets the window refused, so the menu stays on the stack above the one whose
    // action this is.
    define({{1, 2, "Item", 'I', 1, 0, nullptr}}, 1, MENU_VERTICAL, nullptr, {12, 34, 22, 46, 6});
    // The argument is the result of the run, so the record comes after the refusal and its tag is
    // -1.
    running->record_choice(menu_run());
}

}  // namespace

TEST_F(NestedMenuRun, MenusLeftDefinedByActionsAreFreedWithTheirMenu)
{
    define({{1, 2, "Refused", 'R', 1, 0, run_refused_menu}}, 1, MENU_VERTICAL, note_outer_menu);
    // Each Enter leaves one more menu on the stack, so the count goes from 1 to 2 to 3. Closing
    // the outer menu frees the two above it as well, though neither was ever opened.
    pc.press({KEY_ENTER, KEY_ENTER, KEY_ESC});
    EXPECT_EQ(menu_run(), -1);

    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].tag, -1);
    ASSERT_EQ(waits.size(), 3u);
    for (const Wait& w : {waits[1], waits[2]}) {
        EXPECT_EQ(w.current_menu, outer);  // current again after the action
        EXPECT_NE(w.menu_stack, outer);    // under the menus left behind
        EXPECT_EQ(w.bar, std::vector<int>{1});
    }
    EXPECT_EQ(waits[1].menus, 2);
    EXPECT_EQ(waits[2].menus, 3);
    EXPECT_EQ(pc.live_allocations(), 0u);
    EXPECT_EQ(window_system.menu_stack, nullptr);
    EXPECT_EQ(window_system.current_menu, nullptr);
}

TEST_F(NestedMenuRun, DiscardDropsARefusedMenuButNotTheRunningOne)
{
    define({{1, 2, "Refused", 'R', 1, 0, run_refused_menu}, {2, 2, "Discard", 'D', 2, 0, chosen<2>}}, 1,
           MENU_VERTICAL, note_outer_menu);
    std::vector<int> discards;
    // The first discard removes the refused menu on top. The second finds the running menu there
    // and reports WERR_NOMENU, as if the stack were empty.
    hook = [&] {
        discards.push_back(menu_discard());
        discards.push_back(menu_discard());
    };
    // run_refused_menu does not call the hook, so the discards happen at the second Enter, on item
    // 2. waits[1] is before them and waits[3] after.
    pc.press({KEY_ENTER, KEY_DOWN, KEY_ENTER, KEY_ESC});
    EXPECT_EQ(menu_run(), -1);

    ASSERT_EQ(waits.size(), 4u);
    EXPECT_NE(waits[1].menu_stack, outer);  // the refused menu is left on top
    EXPECT_EQ(waits[3].menu_stack, outer);
    EXPECT_EQ(waits[3].current_menu, outer);
    EXPECT_EQ(discards, (std::vector<int>{WERR_NONE, WERR_NOMENU}));
    // The WERR_NOMENU from the hook does not outlast the run: leaving with Esc sets the error
    // anew.
    EXPECT_EQ(window_system.last_error, WERR_ESCAPE);
    EXPECT_EQ(pc.live_allocations(), 0u);
    EXPECT_EQ(menu_discard(), WERR_NOMENU);
}

TEST_F(NestedMenuRun, RunningMenuIsNotDiscardedFromItsOnOpenOrItsAction)
{
    define(outer_items(), 1, MENU_VERTICAL, chosen<0>);
    std::vector<int> discards;
    // Runs twice, once from on_open and once from the action of item 1, which accounts for the two
    // results.
    hook = [&] { discards.push_back(menu_discard()); };
    pc.press({KEY_ENTER, KEY_ESC});
    EXPECT_EQ(menu_run(), -1);
    EXPECT_EQ(discards, (std::vector<int>{WERR_NOMENU, WERR_NOMENU}));
    EXPECT_EQ(window_system.last_error, WERR_ESCAPE);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].bar, std::vector<int>{1});
    EXPECT_EQ(pc.live_allocations(), 0u);
}

TEST_F(NestedMenuRun, AnActionCannotRunItsOwnMenuAgain)
{
    define(outer_items(), 1, MENU_VERTICAL, chosen<0>);
    std::vector<int> results;
    std::vector<int> errors;
    hook = [&] {
        // A running menu does not count as a definition waiting to be run. Without a new one on
        // top, menu_run reports WERR_NOMENU both from on_open and from the action, and the outer
        // run carries on.
        results.push_back(menu_run());
        errors.push_back(window_system.last_error);
    };
    pc.press({KEY_ENTER, KEY_ESC});
    EXPECT_EQ(menu_run(), -1);
    EXPECT_EQ(results, (std::vector<int>{-1, -1}));
    EXPECT_EQ(errors, (std::vector<int>{WERR_NOMENU, WERR_NOMENU}));
    EXPECT_EQ(window_system.last_error, WERR_ESCAPE);
    EXPECT_EQ(window_system.window_count, 0);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

namespace {

// An on_open routine whose own menu is refused and left on the stack; it has
// an item with the outer menu's initial tag, at another row.
void open_refused_menu()
{
    // Tag 3 is at row 3 in the outer menu and at row 6 here. This menu is on top of the stack when
    // the initial item is looked up, so a search from menu_stack instead of the running menu would
    // find the wrong one.
    define({{6, 2, "Elsewhere", 'E', 3, 0, nullptr}}, 3, MENU_VERTICAL, nullptr, {12, 34, 22, 46, 6});
    menu_run();
}

}  // namespace

TEST_F(NestedMenuRun, InitialItemIsTheRunningMenusOwn)
{
    define(outer_items(), 3, MENU_VERTICAL, open_refused_menu);
    pc.press(KEY_ESC);
    EXPECT_EQ(menu_run(), -1);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].menus, 2);
    EXPECT_EQ(waits[0].bar, std::vector<int>{3});
    // The screen copy has 80 cells to a row and two bytes to a cell, the attribute second. Row 15
    // and column 33 give cell 1233, whose attribute is byte 2467.
    const std::size_t row_6 = static_cast<std::size_t>((MENU_RECT.top + 1 + 6) * 80 + MENU_RECT.left + 1 + 2);
    EXPECT_EQ(waits[0].screen[row_6 * 2 + 1], WINDOW);  // nothing drawn at row 6
    EXPECT_EQ(pc.live_allocations(), 0u);
}
