// Defining menus: the order of the calls, the item list, what menu_end
// stores, the stack of menus, the tag lookup and running out of memory.
#include <vector>

#include "menu/menu.h"
#include "support/scripted_pc.h"

namespace {

// Both routines are empty, because defining a menu just stores their addresses and the tests
// compare those.
void on_open_routine() {}
void action_routine() {}

// A bordered menu window at rows 8-21, columns 30-50.
int begin_menu() { return menu_begin(8, 30, 21, 50, 3, 0x1E, 0x1E, on_open_routine); }

// The tag also serves as the row, so items with different tags stand at different places.
int add_item(int tag) { return menu_add_item(tag, 2, "Item", 'I', tag, 0, action_routine); }

// Neither a bar width nor a text position is given. The two defaults are the attributes that some
// tests replace.
int end_menu(int text_attr = 0x1D, int bar_attr = 0x4F)
{
    return menu_end(1, MENU_VERTICAL, 0, 0, text_attr, 0x1F, 0x13, bar_attr);
}

// The result is void because ASSERT leaves the function with a plain return. A failed ASSERT ends
// this helper but not the test that called it.
void define_menu(std::initializer_list<int> tags)
{
    ASSERT_EQ(begin_menu(), WERR_NONE);
    for (int tag : tags) {
        ASSERT_EQ(add_item(tag), WERR_NONE);
    }
    ASSERT_EQ(end_menu(), WERR_NONE);
}

// The two counters that tell how far a definition has come: 1 / 0 after menu_begin, 1 / 1 once it
// has an item, and 0 / 0 after menu_end. Comparing them as a pair shows both when a test fails.
struct Depths {
    int definition;
    int item;
    bool operator==(const Depths&) const = default;
};

Depths depths() { return {window_system.definition_depth, window_system.item_depth}; }

// GoogleTest finds this by its name and argument type, so it must stay in the namespace of Depths.
void PrintTo(const Depths& d, std::ostream* os) { *os << d.definition << " / " << d.item; }

// Starts at the head of the list, which is the newest item, and follows the links to the older
// ones. Items added as 1, 2, 3 come out as 3, 2, 1.
std::vector<int> tags_newest_first(const MenuRecord& menu)
{
    std::vector<int> tags;
    for (const MenuItemRecord* item = menu.items; item; item = item->older) {
        tags.push_back(item->tag);
    }
    return tags;
}

}  // namespace

using MenuDefinitionCalls = ScriptedScreen;

TEST_F(MenuDefinitionCalls, BeginAddEndMoveTheDepthsInStep)
{
    ASSERT_EQ(begin_menu(), WERR_NONE);
    EXPECT_EQ(depths(), (Depths{1, 0}));
    ASSERT_EQ(add_item(1), WERR_NONE);
    EXPECT_EQ(depths(), (Depths{1, 1}));
    ASSERT_EQ(add_item(2), WERR_NONE);
    // The second item leaves the depth at 1: it records that there is an item, not how many there
    // are.
    EXPECT_EQ(depths(), (Depths{1, 1}));
    ASSERT_EQ(end_menu(), WERR_NONE);
    EXPECT_EQ(depths(), (Depths{0, 0}));
    EXPECT_EQ(window_system.last_error, WERR_NONE);
}

TEST_F(MenuDefinitionCalls, SecondBeginIsRefusedAndTheFirstDefinitionGoesOn)
{
    ASSERT_EQ(begin_menu(), WERR_NONE);
    MenuRecord* const first = window_system.menu_stack;
    // Taken while the first definition is open, to show that the refused call leaves no record
    // behind.
    const std::size_t live = pc.live_allocations();

    EXPECT_EQ(begin_menu(), WERR_MENUNEST);
    EXPECT_EQ(window_system.last_error, WERR_MENUNEST);
    EXPECT_EQ(pc.live_allocations(), live);
    EXPECT_EQ(window_system.menu_stack, first);
    EXPECT_EQ(window_system.current_menu, first);
    EXPECT_EQ(depths(), (Depths{1, 0}));

    // Once the open definition has an item a new one still may not start:
    // it would become current and take the rest of the outer one's items.
    ASSERT_EQ(add_item(1), WERR_NONE);
    EXPECT_EQ(begin_menu(), WERR_MENUNEST);
    EXPECT_EQ(window_system.menu_stack, first);
    EXPECT_EQ(depths(), (Depths{1, 1}));

    ASSERT_EQ(add_item(2), WERR_NONE);
    EXPECT_EQ(end_menu(), WERR_NONE);
    // The item added after the refused calls joined the first menu, so neither of them disturbed
    // the open definition.
    EXPECT_EQ(tags_newest_first(*first), (std::vector<int>{2, 1}));
}

TEST_F(MenuDefinitionCalls, EndNeedsAnOpenDefinitionWithAnItem)
{
    // Without menu_begin there is nothing to end.
    EXPECT_EQ(end_menu(), WERR_MENUNEST);
    EXPECT_EQ(depths(), (Depths{0, 0}));

    ASSERT_EQ(begin_menu(), WERR_NONE);
    // An open definition without items is refused with the same error. It stays open, which is why
    // adding an item and ending again works below.
    EXPECT_EQ(end_menu(), WERR_MENUNEST);
    EXPECT_EQ(window_system.last_error, WERR_MENUNEST);
    EXPECT_EQ(depths(), (Depths{1, 0}));

    ASSERT_EQ(add_item(1), WERR_NONE);
    EXPECT_EQ(end_menu(), WERR_NONE);
    EXPECT_EQ(depths(), (Depths{0, 0}));
}

TEST_F(MenuDefinitionCalls, ItemWithoutBeginIsRefused)
{
    EXPECT_EQ(add_item(1), WERR_NOBEGIN);
    EXPECT_EQ(window_system.last_error, WERR_NOBEGIN);
    // The refusal comes before any memory is asked for.
    EXPECT_EQ(pc.allocations, 0);
    EXPECT_EQ(depths(), (Depths{0, 0}));

    define_menu({1});
    // The finished menu is still on the stack, but its definition is closed, so a late item must
    // not be attached to it.
    EXPECT_EQ(add_item(2), WERR_NOBEGIN);
    EXPECT_EQ(tags_newest_first(*window_system.menu_stack), (std::vector<int>{1}));
}

TEST_F(MenuDefinitionCalls, ItemsAreListedNewestFirstWithTheirArguments)
{
    // Held in a variable because the test later compares the pointer itself. The caller must keep
    // the text alive as long as the menu uses it.
    const char* const text = "printing Color";
    ASSERT_EQ(begin_menu(), WERR_NONE);
    ASSERT_EQ(add_item(1), WERR_NONE);
    ASSERT_EQ(add_item(2), WERR_NONE);
    // Row, column and tag all differ here, so a value stored in the wrong field shows up.
    ASSERT_EQ(menu_add_item(4, 7, text, 'C', 3, ITEM_UNSELECTABLE, action_routine), WERR_NONE);
    ASSERT_EQ(end_menu(), WERR_NONE);

    const MenuRecord& menu = *window_system.menu_stack;
    EXPECT_EQ(tags_newest_first(menu), (std::vector<int>{3, 2, 1}));
    const MenuItemRecord& newest = *menu.items;
    // The links must agree in both directions, with null at either end of the list.
    EXPECT_EQ(newest.newer, nullptr);
    EXPECT_EQ(newest.older->newer, &newest);
    EXPECT_EQ(newest.older->older->newer, newest.older);
    EXPECT_EQ(newest.older->older->older, nullptr);

    EXPECT_EQ(newest.text, text);  // borrowed, not copied
    EXPECT_EQ(newest.row, 4);
    EXPECT_EQ(newest.col, 7);
    EXPECT_EQ(newest.select_char, 'C');
    EXPECT_EQ(newest.item_flags, ITEM_UNSELECTABLE);
    EXPECT_EQ(newest.action, action_routine);
}

TEST_F(MenuDefinitionCalls, BeginStoresTheWindowAndEndTheLook)
{
    // Unlike in begin_menu, the border and window attributes differ, so storing one in place of
    // the other would be noticed.
    ASSERT_EQ(menu_begin(12, 17, 21, 63, 3, 0x1E, 0x17, on_open_routine), WERR_NONE);
    ASSERT_EQ(add_item(1), WERR_NONE);
    // The initial tag is 27 although the one item has tag 1. menu_end stores it without looking
    // for such an item.
    ASSERT_EQ(menu_end(27, 0x07, 0, 0, 0x1D, 0x1F, 0x13, 0x4F), WERR_NONE);

    const MenuRecord& m = *window_system.menu_stack;
    EXPECT_EQ(m.top_row, 12);
    EXPECT_EQ(m.left_col, 17);
    EXPECT_EQ(m.bottom_row, 21);
    EXPECT_EQ(m.right_col, 63);
    EXPECT_EQ(m.box_type, 3);
    EXPECT_EQ(m.border_attr, 0x1E);
    EXPECT_EQ(m.window_attr, 0x17);
    EXPECT_EQ(m.on_open, on_open_routine);
    // Defining a menu selects no item yet.
    EXPECT_EQ(m.current, nullptr);
    EXPECT_EQ(m.initial_tag, 27);
    EXPECT_EQ(m.menu_type, 0x07);
    EXPECT_EQ(m.text_attr, 0x1D);
    EXPECT_EQ(m.select_attr, 0x1F);
    EXPECT_EQ(m.unselectable_attr, 0x13);
    EXPECT_EQ(m.bar_attr, 0x4F);
}

TEST_F(MenuDefinitionCalls, BarWidthIsCutToTheInteriorAndTextPosNeedsABar)
{
    struct Case {
        int left, right, box_type, bar_width, text_pos;
        int stored_width, stored_pos;
    };
    // The interior is right - left + 1 columns, less 2 for a border. Columns 30-50 give 21, or 19
    // with a border, so a bar of 25 is cut to that. Columns 30-31 give 2 - 2 = 0, and a bar cut to
    // 0 loses its text position as well.
    const Case cases[] = {
        {30, 50, 3, 25, 2, 19, 2},  // 19 columns inside a border
        {30, 50, 5, 25, 2, 21, 2},  // no border: the whole rectangle
        {30, 50, 3, 19, 4, 19, 4},
        {30, 50, 3, 18, 1, 18, 1},
        {30, 50, 3, 0, 3, 0, 0},    // no bar width, no text position
        {30, 31, 3, 5, 2, 0, 0},    // a border and no interior: cut to nothing
        {50, 30, 3, 5, 2, 0, 0},    // inverted (refused when run): no wrap-around
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "columns " << c.left << "-" << c.right << " box " << c.box_type
                                        << " bar " << c.bar_width);
        // Each case starts from a fresh state, so nothing is left linked to the menu that the
        // previous pass has freed.
        window_system = WindowSystem{};
        ASSERT_EQ(menu_begin(8, c.left, 21, c.right, c.box_type, 0x1E, 0x1E, nullptr), WERR_NONE);
        ASSERT_EQ(add_item(1), WERR_NONE);
        ASSERT_EQ(menu_end(1, MENU_VERTICAL, c.bar_width, c.text_pos, 0x1D, 0x1F, 0x13, 0x4F), WERR_NONE);
        EXPECT_EQ(window_system.menu_stack->bar_width, c.stored_width);
        EXPECT_EQ(window_system.menu_stack->text_pos, c.stored_pos);
        menu_free(window_system.menu_stack);
    }
}

TEST_F(MenuDefinitionCalls, MenusStackNewestFirstAndEndMakesTheNewestCurrent)
{
    define_menu({1});
    MenuRecord* const first = window_system.menu_stack;

    ASSERT_EQ(begin_menu(), WERR_NONE);
    MenuRecord* const second = window_system.menu_stack;
    EXPECT_NE(second, first);
    // The new menu is linked in and made current by menu_begin already, before it has any items.
    EXPECT_EQ(window_system.current_menu, second);
    EXPECT_EQ(second->older, first);
    EXPECT_EQ(second->newer, nullptr);
    EXPECT_EQ(first->newer, second);
    EXPECT_EQ(first->older, nullptr);

    ASSERT_EQ(add_item(7), WERR_NONE);
    ASSERT_EQ(end_menu(), WERR_NONE);
    EXPECT_EQ(window_system.current_menu, second);
    EXPECT_EQ(tags_newest_first(*second), (std::vector<int>{7}));
    // The item with tag 7 went to the second menu only.
    EXPECT_EQ(tags_newest_first(*first), (std::vector<int>{1}));
}

TEST_F(MenuDefinitionCalls, TagLookupSearchesTheNewestMenuNewestItemFirst)
{
    define_menu({4, 5});
    // Also has tag 5, since 5 was added last. The lookup must pass it by, because it belongs to
    // the older menu.
    MenuItemRecord* const older_menus_item = window_system.menu_stack->items;
    ASSERT_EQ(begin_menu(), WERR_NONE);
    ASSERT_EQ(menu_add_item(0, 2, "first five", 'F', 5, 0, nullptr), WERR_NONE);
    ASSERT_EQ(menu_add_item(1, 2, "second five", 'S', 5, 0, nullptr), WERR_NONE);
    ASSERT_EQ(menu_add_item(2, 2, "six", 'X', 6, 0, nullptr), WERR_NONE);
    ASSERT_EQ(end_menu(), WERR_NONE);

    MenuItemRecord* const found = menu_find_item_by_tag(5);
    ASSERT_NE(found, nullptr);
    // Two items of the newer menu have tag 5, and the one added later wins.
    EXPECT_STREQ(found->text, "second five");
    EXPECT_NE(found, older_menus_item);
    EXPECT_EQ(menu_find_item_by_tag(6)->tag, 6);
    EXPECT_EQ(menu_find_item_by_tag(4), nullptr);  // only in the older menu
    EXPECT_EQ(menu_find_item_by_tag(99), nullptr);
}

// An empty stack gives null and no error of its own is expected here.
TEST_F(MenuDefinitionCalls, NothingToLookUpWithoutAMenu) { EXPECT_EQ(menu_find_item_by_tag(1), nullptr); }

TEST_F(MenuDefinitionCalls, FreeReleasesTheMenuAndEveryItem)
{
    define_menu({1, 2, 3});
    // One record for the menu and one for each of the three items.
    EXPECT_EQ(pc.live_allocations(), 4u);
    menu_free(window_system.menu_stack);
    EXPECT_EQ(pc.live_allocations(), 0u);
}

TEST_F(MenuDefinitionCalls, BeginWithoutMemoryChangesNothing)
{
    define_menu({1});
    MenuRecord* const first = window_system.menu_stack;
    const std::size_t live = pc.live_allocations();

    // The next allocation fails and the ones after it succeed again.
    pc.fail_allocation(1);
    EXPECT_EQ(begin_menu(), WERR_ALLOC);
    EXPECT_EQ(window_system.last_error, WERR_ALLOC);
    EXPECT_EQ(pc.live_allocations(), live);
    EXPECT_EQ(window_system.menu_stack, first);
    EXPECT_EQ(window_system.current_menu, first);
    // The older menu must not have been linked to a record that was never made.
    EXPECT_EQ(first->newer, nullptr);
    EXPECT_EQ(depths(), (Depths{0, 0}));

    // The caller may try again.
    EXPECT_EQ(begin_menu(), WERR_NONE);
    EXPECT_EQ(window_system.menu_stack->older, first);
}

TEST_F(MenuDefinitionCalls, ItemWithoutMemoryChangesNothingAndTheDefinitionGoesOn)
{
    ASSERT_EQ(begin_menu(), WERR_NONE);
    // The menu record stays in place while items are added, so this reference holds through the
    // failures below.
    MenuRecord& menu = *window_system.menu_stack;

    pc.fail_allocation(1);
    EXPECT_EQ(add_item(1), WERR_ALLOC);
    EXPECT_EQ(window_system.last_error, WERR_ALLOC);
    EXPECT_EQ(menu.items, nullptr);
    EXPECT_EQ(depths(), (Depths{1, 0}));  // still no item: menu_end would refuse

    ASSERT_EQ(add_item(1), WERR_NONE);
    MenuItemRecord* const first_item = menu.items;
    pc.fail_allocation(1);
    EXPECT_EQ(add_item(2), WERR_ALLOC);
    // The list still starts with the first item, and its link to a newer one is still null, so no
    // half-made item hangs on it.
    EXPECT_EQ(menu.items, first_item);
    EXPECT_EQ(first_item->newer, nullptr);
    EXPECT_EQ(depths(), (Depths{1, 1}));
    // One menu and one item: the two failed calls left nothing.
    EXPECT_EQ(pc.live_allocations(), 2u);

    ASSERT_EQ(add_item(3), WERR_NONE);
    EXPECT_EQ(end_menu(), WERR_NONE);
    // Tag 2 is absent, as its allocation failed.
    EXPECT_EQ(tags_newest_first(menu), (std::vector<int>{3, 1}));
}

class MonochromeMenuDefinition : public ScriptedPc {
protected:
    // The adapter is chosen before vid_init, so that the video setup starts on the monochrome one.
    void SetUp() override
    {
        pc.use_monochrome_vga();
        vid_init();
    }
};

TEST_F(MonochromeMenuDefinition, AttributesAreMappedAndTheBarIsTheTextReversed)
{
    // Two different bar attributes are passed and both end as 0x78, so on this adapter the
    // argument has no effect on the result.
    for (const int bar_attr : {0x4F, 0x00}) {
        SCOPED_TRACE(testing::Message() << "bar attribute passed " << bar_attr);
        window_system = WindowSystem{};
        ASSERT_EQ(begin_menu(), WERR_NONE);
        ASSERT_EQ(add_item(1), WERR_NONE);
        ASSERT_EQ(end_menu(0x1D, bar_attr), WERR_NONE);
        const MenuRecord& m = *window_system.menu_stack;
        EXPECT_EQ(m.border_attr, 0x0F);
        EXPECT_EQ(m.text_attr, 0x0F);
        // 0x78 is the text's 0x0F with its two colour fields exchanged, 0x07 to 0x70, while the
        // bright bit 0x08 stays where it is.
        EXPECT_EQ(m.bar_attr, 0x78);
        menu_free(window_system.menu_stack);
    }
}

TEST_F(MenuDefinitionCalls, OnColourTheBarAttributeIsStoredAsPassed)
{
    ASSERT_EQ(begin_menu(), WERR_NONE);
    ASSERT_EQ(add_item(1), WERR_NONE);
    // 0xCF has the top bit set, which must survive being stored.
    ASSERT_EQ(end_menu(0x1D, 0xCF), WERR_NONE);
    EXPECT_EQ(window_system.menu_stack->text_attr, 0x1D);
    EXPECT_EQ(window_system.menu_stack->bar_attr, 0xCF);
}

TEST_F(MenuDefinitionCalls, DiscardDropsAnUnfinishedDefinition)
{
    define_menu({1});
    MenuRecord* const first = window_system.menu_stack;
    const std::size_t live = pc.live_allocations();
    ASSERT_EQ(begin_menu(), WERR_NONE);
    // A definition without items cannot be ended, so menu_discard is the way to get rid of it.
    ASSERT_EQ(end_menu(), WERR_MENUNEST);

    EXPECT_EQ(menu_discard(), WERR_NONE);
    EXPECT_EQ(pc.live_allocations(), live);
    EXPECT_EQ(window_system.menu_stack, first);
    // The older menu becomes current again, and the depths return to 0 so that a new definition
    // can start.
    EXPECT_EQ(window_system.current_menu, first);
    EXPECT_EQ(first->newer, nullptr);
    EXPECT_EQ(depths(), (Depths{0, 0}));

    // A defined menu that never ran goes the same way.
    EXPECT_EQ(menu_discard(), WERR_NONE);
    EXPECT_EQ(window_system.menu_stack, nullptr);
    EXPECT_EQ(window_system.current_menu, nullptr);
    EXPECT_EQ(pc.live_allocations(), 0u);

    // With the stack empty there is nothing to discard, which is reported as an error.
    EXPECT_EQ(menu_discard(), WERR_NOMENU);
    EXPECT_EQ(window_system.last_error, WERR_NOMENU);
}
