#include <string>
#include <vector>

#include "app/app.h"
#include "app/dos_shell.h"
#include "app/menu_tree.h"
#include "input/keyboard.h"
#include "platform/us_keyboard.h"
#include "support/chime.h"
#include "support/screen_dump.h"
#include "support/scripted_pc.h"

namespace {

constexpr int BAR_ATTR = 0x4F;

// The key that types a character on a US keyboard.
KeyCode key(char ch) { return pc::us_key_for_char(static_cast<uint8_t>(ch)); }

// The whole program on the scripted PC, started from a screen that holds
// something of its own, so that putting it back can be checked.
class Program : public ScriptedPc {
protected:
    Program()
    {
        for (int row = 0; row < 25; ++row) {
            for (int col = 0; col < 80; ++col) {
                pc.screen.put(row, col, static_cast<uint8_t>('a' + (row + col) % 26), static_cast<uint8_t>(row * 10 + col));
            }
        }
        pc.screen.cursor_row = 5;
        pc.screen.cursor_col = 7;
        pc.screen.cursor_start = 11;
        pc.screen.cursor_end = 12;
    }

    // Where an item of a menu lies on the screen.
    static std::pair<int, int> item_cell(const MenuDefinition& menu, const MenuItemRow& item)
    {
        return {menu.top_row + 1 + item.row, menu.left_col + 1 + item.col};
    }

    bool under_bar(const MenuDefinition& menu, const MenuItemRow& item) const
    {
        const auto [row, col] = item_cell(menu, item);
        const std::string text = item.text;
        return pc.text_at(row, col, static_cast<int>(text.size())) == text && pc.attr_at(row, col) == BAR_ATTR &&
               pc.attr_at(row, col + static_cast<int>(text.size()) - 1) == BAR_ATTR;
    }

    bool screen_shows(const std::string& text) const
    {
        for (int row = 0; row < 25; ++row) {
            if (pc.text_at(row, 0, 80).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static const MenuItemRow& item_by_key(const MenuDefinition& menu, char key)
    {
        for (const MenuItemRow& item : menu.items) {
            if (item.select_char == key) {
                return item;
            }
        }
        throw std::invalid_argument("no such item");
    }

    static const MenuDefinition& submenu_by_key(char key)
    {
        static const std::pair<char, const MenuDefinition*> SUBMENUS[] = {
            {'L', &LINE_SPACING_MENU}, {'Y', &PRINTING_STYLE_MENU}, {'C', &COLOR_MENU}, {'F', &FONTS_MENU},
            {'E', &ENHANCEMENT_MENU},  {'B', &IBM_CODES_MENU},      {'O', &ODDS_ENDS_MENU}};
        for (const auto& [k, menu] : SUBMENUS) {
            if (k == key) {
                return *menu;
            }
        }
        throw std::invalid_argument("no such submenu");
    }
};

// Every selectable command item, reached from the main menu by selection
// characters, and the bytes it must send (numbers typed as 12).
struct WalkCase {
    const char* submenu;  // main-menu key of its submenu; empty for the main menu
    char key;
    const char* number;
    std::vector<uint8_t> bytes;
};

const WalkCase WALK[] = {
    {"", 'I', "", {0x1B, 0x40}},  // cmd_reinitialize
    {"L", '1', "", {0x1B, 0x30}},  // cmd_line_spacing_1_8
    {"L", '6', "", {0x1B, 0x32}},  // cmd_line_spacing_1_6
    {"L", '3', "12", {0x1B, 0x2B, 0x0C}},  // cmd_line_spacing_n_360
    {"L", '8', "12", {0x1B, 0x33, 0x0C}},  // cmd_line_spacing_n_180
    {"L", 'n', "12", {0x1B, 0x41, 0x0C}},  // cmd_line_spacing_n_60
    {"C", 'K', "", {0x1B, 0x72, 0x00}},  // cmd_color_black
    {"C", 'R', "", {0x1B, 0x72, 0x01}},  // cmd_color_red
    {"C", 'B', "", {0x1B, 0x72, 0x02}},  // cmd_color_blue
    {"C", 'V', "", {0x1B, 0x72, 0x03}},  // cmd_color_violet
    {"C", 'Y', "", {0x1B, 0x72, 0x04}},  // cmd_color_yellow
    {"C", 'O', "", {0x1B, 0x72, 0x05}},  // cmd_color_orange
    {"C", 'G', "", {0x1B, 0x72, 0x06}},  // cmd_color_green
    {"Y", 'L', "", {0x1B, 0x78, 0x01}},  // cmd_lq_nlq
    {"Y", 'M', "", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x00}},  // cmd_typeface_roman
    {"Y", 'S', "", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x01}},  // cmd_typeface_sans_serif
    {"Y", 'D', "", {0x1B, 0x78, 0x00}},  // cmd_draft
    {"Y", 'P', "", {0x1B, 0x50}},  // cmd_pica
    {"Y", 'E', "", {0x1B, 0x4D}},  // cmd_elite
    {"Y", 'I', "", {0x1B, 0x34}},  // cmd_italics_on
    {"Y", 'A', "", {0x1B, 0x35}},  // cmd_italics_off
    {"Y", 'R', "", {0x1B, 0x70, 0x01}},  // cmd_proportional_on
    {"Y", 'T', "", {0x1B, 0x70, 0x00}},  // cmd_proportional_off
    {"Y", 'C', "", {0x0F}},  // cmd_condensed_on
    {"Y", 'O', "", {0x12}},  // cmd_condensed_off
    {"Y", 'W', "", {0x1B, 0x57, 0x01}},  // cmd_double_width_on
    {"Y", 'U', "", {0x1B, 0x57, 0x00}},  // cmd_double_width_off
    {"Y", 'H', "", {0x1B, 0x77, 0x01}},  // cmd_double_height_on
    {"Y", 'G', "", {0x1B, 0x77, 0x00}},  // cmd_double_height_off
    {"E", 'E', "", {0x1B, 0x45}},  // cmd_emphasized_on
    {"E", 'M', "", {0x1B, 0x46}},  // cmd_emphasized_off
    {"E", 'D', "", {0x1B, 0x47}},  // cmd_double_strike_on
    {"E", 'O', "", {0x1B, 0x48}},  // cmd_double_strike_off
    {"E", 'S', "", {0x1B, 0x53, 0x00}},  // cmd_superscript_on
    {"E", 'B', "", {0x1B, 0x53, 0x01}},  // cmd_subscript_on
    {"E", 'T', "", {0x1B, 0x54}},  // cmd_script_off
    {"E", 'U', "", {0x1B, 0x2D, 0x01}},  // cmd_underline_on
    {"E", 'N', "", {0x1B, 0x2D, 0x00}},  // cmd_underline_off
    {"O", 'H', "", {0x1B, 0x73, 0x01}},  // cmd_half_speed_on
    {"O", 'S', "", {0x1B, 0x73, 0x00}},  // cmd_half_speed_off
    {"O", 'U', "", {0x1B, 0x55, 0x01}},  // cmd_unidirectional_on
    {"O", 'N', "", {0x1B, 0x55, 0x00}},  // cmd_unidirectional_off
    {"O", 'A', "", {0x1B, 0x19, 0x04}},  // cmd_sheet_feeder_on
    {"O", 'T', "", {0x1B, 0x19, 0x00}},  // cmd_sheet_feeder_off
    {"O", 'B', "", {0x07}},  // cmd_beeper
    {"O", 'F', "", {0x0C}},  // cmd_form_feed
    {"O", 'L', "", {0x0A}},  // cmd_line_feed
    {"O", 'E', "12", {0x1B, 0x43, 0x0C}},  // cmd_page_length_lines
    {"O", 'G', "12", {0x1B, 0x43, 0x00, 0x0C}},  // cmd_page_length_inches
    {"O", 'K', "12", {0x1B, 0x4E, 0x0C}},  // cmd_skip_perforation
    {"O", 'C', "", {0x1B, 0x4F}},  // cmd_skip_perforation_off
    {"B", 'D', "", {0x1B, 0x49, 0x00}},  // cmd_ibm_draft
    {"B", 'E', "", {0x1B, 0x3A}},  // cmd_ibm_elite
    {"B", 'P', "", {0x12}},  // cmd_ibm_pica
    {"B", 'N', "", {0x1B, 0x49, 0x02}},  // cmd_ibm_nlq
    {"B", 'T', "", {0x1B, 0x34}},  // cmd_ibm_top_of_form
    {"B", '2', "12", {0x1B, 0x4A, 0x0C}},  // cmd_ibm_line_feed_n_216
    {"B", '1', "", {0x1B, 0x32}},  // cmd_ibm_line_spacing_1_6
    {"B", '7', "12", {0x1B, 0x41, 0x0C, 0x1B, 0x32}},  // cmd_ibm_line_spacing_n_72
    {"B", 'A', "", {0x1B, 0x35, 0x01}},  // cmd_ibm_auto_line_feed_on
    {"B", 'U', "", {0x1B, 0x35, 0x00}},  // cmd_ibm_auto_line_feed_off
    {"B", 'O', "", {0x1B, 0x5F, 0x01}},  // cmd_ibm_overscore_on
    {"B", 'V', "", {0x1B, 0x5F, 0x00}},  // cmd_ibm_overscore_off
    {"F", 'R', "", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x00}},  // cmd_typeface_roman
    {"F", 'S', "", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x01}},  // cmd_typeface_sans_serif
    {"F", 'C', "", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x02}},  // cmd_typeface_courier
    {"F", 'P', "", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x03}},  // cmd_typeface_prestige
    {"F", 'T', "", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x04}},  // cmd_typeface_script
    {"F", 'M', "", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x05}},  // cmd_typeface_micron
};

class TreeWalk : public Program, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(TreeWalk, EachItemSendsItsBytesAndKeepsTheBarOnIt)
{
    const WalkCase& c = GetParam();
    const bool in_submenu = c.submenu[0] != '\0';
    const MenuDefinition& menu = in_submenu ? submenu_by_key(c.submenu[0]) : MAIN_MENU;
    pc.press_text(c.submenu);
    pc.press_text(std::string(1, c.key));
    if (c.number[0]) {
        pc.press_text(std::string(c.number) + "\r");
    }
    if (in_submenu) {
        pc.press(KEY_ESC);
    }
    pc.press(KEY_ESC);

    bool bar_checked_after_action = false;
    bool bar_checked_after_submenu = !in_submenu;
    pc.on_key_wait = [&] {
        if (pc.keys_left() == (in_submenu ? 2U : 1U)) {
            EXPECT_TRUE(under_bar(menu, item_by_key(menu, c.key))) << "bar after the action";
            bar_checked_after_action = true;
        } else if (in_submenu && pc.keys_left() == 1) {
            EXPECT_TRUE(under_bar(MAIN_MENU, item_by_key(MAIN_MENU, c.submenu[0]))) << "main-menu bar after Esc";
            bar_checked_after_submenu = true;
        }
    };

    EXPECT_EQ(app_main(), 0);
    EXPECT_EQ(pc.printed(), c.bytes);
    EXPECT_TRUE(bar_checked_after_action);
    EXPECT_TRUE(bar_checked_after_submenu);
    EXPECT_EQ(pc.live_allocations(), 0U);
    const bool beeper = c.bytes == std::vector<uint8_t>{0x07};
    EXPECT_EQ(pc.port_writes, beeper ? std::vector<fake::PortWrite>{} : chime_writes());
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, TreeWalk, ::testing::ValuesIn(WALK));

TEST_F(Program, EscAtTheMainMenuGivesBackTheScreenAndTheCursor)
{
    const auto before = pc.store_copy();
    pc.press(KEY_ESC);
    EXPECT_EQ(app_main(), 0);
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(pc.screen.cursor_row, 5);
    EXPECT_EQ(pc.screen.cursor_col, 7);
    EXPECT_EQ(pc.screen.cursor_start, 11);
    EXPECT_EQ(pc.screen.cursor_end, 12);
    EXPECT_TRUE(pc.printer_calls.empty());
    EXPECT_EQ(pc.live_allocations(), 0U);
}

TEST_F(Program, WithoutMemoryForTheStartupCopyItEndsWithStatusOneAndDrawsNothing)
{
    const auto before = pc.store_copy();
    pc.fail_allocation(1);
    EXPECT_EQ(app_main(), 1);
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(pc.screen.cursor_start, 11) << "the cursor is not hidden";
    EXPECT_EQ(pc.key_reads, 0);
}

TEST_F(Program, MainScreenCells)
{
    pc.press(KEY_ESC);
    pc.on_key_wait = [&] {
        EXPECT_EQ(pc.text_at(2, 36, 9), "Quorvelle");
        EXPECT_EQ(pc.attr_at(2, 36), 0x1F);
        EXPECT_EQ(pc.text_at(3, 30, 21), "Rovivu Zuvirav Aravav");
        EXPECT_EQ(pc.attr_at(3, 30), 0x9E);
        EXPECT_EQ(pc.char_at(1, 20), 0xD6) << "title box border";
        EXPECT_EQ(pc.char_at(8, 30), 0xD5) << "menu border";
        EXPECT_EQ(pc.attr_at(8, 30), 0x1E);
        for (int row = 9; row <= 21; ++row) {
            EXPECT_EQ(pc.attr_at(row, 51), 0x08) << "menu shadow, row " << row;
            EXPECT_EQ(pc.attr_at(row, 52), 0x08) << "menu shadow, row " << row;
        }
        EXPECT_EQ(pc.attr_at(22, 32), 0x08);
        EXPECT_EQ(pc.attr_at(22, 52), 0x08);
        EXPECT_EQ(pc.char_at(22, 40), ' ') << "the shadow keeps the paper under it";
        EXPECT_EQ(pc.attr_at(5, 22), 0x08) << "title box shadow";
        for (int row : {0, 6, 7, 23}) {
            EXPECT_EQ(pc.text_at(row, 5, 71), " o|" + std::string(65, ' ') + "|o ") << "paper, row " << row;
            EXPECT_EQ(pc.attr_at(row, 40), 0x70);
        }
        EXPECT_EQ(pc.text_at(24, 5, 3), " o|");
        EXPECT_EQ(pc.text_at(24, 73, 2), "|o");
        EXPECT_EQ(pc.char_at(0, 4), 'e') << "columns 0-4 keep the earlier screen";
        EXPECT_EQ(pc.char_at(0, 76), 'y') << "columns 76-79 keep the earlier screen";
        for (const MenuItemRow& item : MAIN_MENU.items) {
            const auto [row, col] = item_cell(MAIN_MENU, item);
            EXPECT_EQ(pc.text_at(row, col, static_cast<int>(std::string(item.text).size())), item.text);
        }
        EXPECT_TRUE(under_bar(MAIN_MENU, MAIN_MENU.items[0]));
        EXPECT_EQ(pc.attr_at(12, 33), 0x1D) << "item text";
        EXPECT_EQ(pc.attr_at(12, 33 + 11), 0x1F) << "the Y of printing stYle";
        EXPECT_EQ(pc.attr_at(12, 33 + 12), 0x1D);
        EXPECT_EQ(pc.attr_at(18, 33), 0x13) << "RESERVED is unselectable";
        EXPECT_TRUE(pc.screen.cursor_hidden());
    };
    app_main();
}

bool store_shows(const fake::FakePc& pc, const std::string& text)
{
    for (int row = 0; row < pc.screen.rows(); ++row) {
        if (pc.text_at(row, 0, pc.screen.cols()).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// What one key wait of the start saw.
struct StartWait {
    bool paper, title_box, main_menu, strip_message, box_message;
};

// A start-up window that cannot be opened: its message pops up (" Could Not
// Open Window " for the paper strip, "Could not open window" for the title
// box), and once a key has dismissed it the start goes on to the main
// menu. Each allocation from the second on (the first is the start-up
// copy) fails in turn, until both windows have been the one missing.
TEST(StartupWindow, ThatCannotBeOpenedSaysSoAndTheStartGoesOn)
{
    bool strip_missing = false;
    bool title_box_missing = false;
    for (int nth = 2; nth <= 12; ++nth) {
        SCOPED_TRACE(nth);
        video_info = VideoInfo{};
        window_system = WindowSystem{};
        fake::FakePc pc;
        std::vector<StartWait> waits;
        pc.on_key_wait = [&] {
            waits.push_back({pc.text_at(0, 5, 3) == " o|", pc.text_at(2, 36, 9) == "Quorvelle",
                             pc.text_at(10, 33, 14) == "re-Initialize ", store_shows(pc, " Could Not Open Window "),
                             store_shows(pc, "Could not open window")});
        };
        pc.fail_allocation(nth);
        pc.press({key(' '), key(' '), KEY_ESC, KEY_ESC});
        EXPECT_EQ(app_main(), 0);
        EXPECT_EQ(pc.live_allocations(), 0U);
        if (waits.size() < 2) {
            continue;  // an allocation of the main menu's, which then does not run
        }
        const StartWait& first = waits[0];
        const StartWait& then = waits[1];
        if (!first.paper && first.strip_message) {
            strip_missing = true;
            EXPECT_FALSE(first.title_box) << "the message comes before the title box";
            EXPECT_TRUE(then.title_box && then.main_menu && !then.paper && !then.strip_message);
        }
        if (first.paper && !first.title_box && first.box_message) {
            title_box_missing = true;
            EXPECT_FALSE(first.main_menu) << "the message comes before the main menu";
            EXPECT_TRUE(then.paper && then.main_menu && !then.title_box && !then.box_message);
        }
        EXPECT_FALSE(first.strip_message && first.box_message);
    }
    EXPECT_TRUE(strip_missing) << "no allocation left the paper strip out";
    EXPECT_TRUE(title_box_missing) << "no allocation left the title box out";
}

// On a display of 30 rows the strip's row 25 is a blank grey row under the
// caption, the rows below it keep what they held, and Esc gives every row
// back.
TEST(TallDisplay, ThePaperReachesRow25AndTheRowsBelowKeepTheirContents)
{
    video_info = VideoInfo{};
    window_system = WindowSystem{};
    fake::FakePc pc(30, 80);
    for (int row = 0; row < 30; ++row) {
        for (int col = 0; col < 80; ++col) {
            pc.screen.put(row, col, static_cast<uint8_t>('A' + (row * 7 + col) % 26), static_cast<uint8_t>(row + col));
        }
    }
    const fake::FakePc& earlier = pc;
    const std::vector<uint8_t> before = earlier.store_copy();
    auto before_at = [&](int row, int col) {
        return std::make_pair(before[static_cast<std::size_t>((row * 80 + col) * 2)],
                              before[static_cast<std::size_t>((row * 80 + col) * 2 + 1)]);
    };
    bool looked = false;
    pc.on_key_wait = [&] {
        looked = true;
        EXPECT_EQ(pc.text_at(24, 5, 3), " o|");
        EXPECT_NE(pc.text_at(24, 8, 65).find("Epson LQ"), std::string::npos) << "the caption on row 24";
        for (int col = 5; col <= 75; ++col) {
            EXPECT_EQ(pc.char_at(25, col), ' ') << col;
            EXPECT_EQ(pc.attr_at(25, col), 0x70) << col;
        }
        for (int row = 25; row < 30; ++row) {
            for (int col = 0; col < 80; ++col) {
                if (row == 25 && col >= 5 && col <= 75) {
                    continue;
                }
                EXPECT_EQ(std::make_pair(pc.char_at(row, col), pc.attr_at(row, col)), before_at(row, col))
                    << row << "," << col;
            }
        }
    };
    pc.press(KEY_ESC);
    EXPECT_EQ(app_main(), 0);
    EXPECT_TRUE(looked);
    EXPECT_EQ(pc.store_copy(), before);
}

// The picture kept in tests/golden/main_screen.txt, drawn on a blank screen.
TEST_F(ScriptedPc, MainScreenMatchesTheGoldenDump)
{
    pc.press(KEY_ESC);
    std::string dump;
    pc.on_key_wait = [&] { dump = dump_screen(pc); };
    EXPECT_EQ(app_main(), 0);
    EXPECT_TRUE(matches_golden(dump, "main_screen.txt"));
}

TEST_F(Program, UnselectableItemsSendNothing)
{
    pc.press_text(" O");
    pc.press_text("IMPO");
    pc.press({KEY_ESC, KEY_ESC});
    EXPECT_EQ(app_main(), 0);
    EXPECT_TRUE(pc.printer_calls.empty());
}

// Where the bar stands after a script of keys: the keys before the last
// wait, then Esc until the program ends.
struct BarCase {
    const char* name;
    std::vector<KeyCode> keys;
    const MenuDefinition* menu;
    char item;
};

class BarPosition : public Program, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarPosition, AfterTheKeys)
{
    const BarCase& c = GetParam();
    for (KeyCode key : c.keys) {
        pc.press(key);
    }
    pc.press({KEY_ESC, KEY_ESC});
    bool checked = false;
    pc.on_key_wait = [&] {
        if (pc.keys_left() == 2) {
            EXPECT_TRUE(under_bar(*c.menu, item_by_key(*c.menu, c.item)));
            checked = true;
        }
    };
    EXPECT_EQ(app_main(), 0);
    EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(
    Menus, BarPosition,
    ::testing::Values(
        BarCase{"PrintingStyleOpensOnDraft", {key('Y')}, &PRINTING_STYLE_MENU, 'D'},
        BarCase{"PrintingStyleDownFromDraft", {key('Y'), KEY_DOWN}, &PRINTING_STYLE_MENU, 'P'},
        BarCase{"PrintingStyleRightAcrossColumns", {key('Y'), KEY_RIGHT}, &PRINTING_STYLE_MENU, 'O'},
        BarCase{"SubmenuStartsAgainOnItsInitialItem",
                {key('C'), KEY_DOWN, KEY_DOWN, KEY_ESC, key('C')}, &COLOR_MENU, 'K'},
        BarCase{"OddsAndEndsSkipsTheUnselectableItems", {key('O'), KEY_DOWN, KEY_DOWN}, &ODDS_ENDS_MENU, 'U'},
        BarCase{"MainMenuSkipsReserved", {KEY_END, KEY_UP}, &MAIN_MENU, 'O'},
        BarCase{"MainMenuWrapsDownToTheTop", {KEY_END, KEY_DOWN}, &MAIN_MENU, 'I'},
        BarCase{"OneColumnMenuIgnoresLeftAndRight", {key('L'), KEY_DOWN, KEY_RIGHT, KEY_LEFT}, &LINE_SPACING_MENU,
                '6'},
        BarCase{"BackOnTheSubmenuItemAfterEsc", {key('B'), KEY_ESC}, &MAIN_MENU, 'B'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, LineSpacingSelectionIgnoresCase)
{
    pc.press_text("LN12\rn34\r");
    pc.press({KEY_ESC, KEY_ESC});
    EXPECT_EQ(app_main(), 0);
    EXPECT_EQ(pc.printed(), (std::vector<uint8_t>{0x1B, 0x41, 12, 0x1B, 0x41, 34}));
}

// Whichever allocation fails while a submenu opens (its cover, its title
// box, the shadows, the menu records, the menu window), the submenu shows
// what it could, closes only what it opened, and the main menu is back as
// it was with nothing left allocated.
class SubmenuAllocation : public Program, public ::testing::WithParamInterface<int> {};

TEST_P(SubmenuAllocation, FailingLeavesTheMainMenuIntact)
{
    std::vector<std::vector<uint8_t>> screens;
    std::vector<int> windows;
    int waits = 0;
    pc.on_key_wait = [&] {
        if (++waits < 4) {
            return;
        }
        if (screens.empty()) {
            pc.fail_allocation(GetParam());
        }
        screens.push_back(pc.store_copy());
        windows.push_back(window_system.window_count);
    };
    // The bar goes to "printing Color" first, where it is after the colour
    // menu. C opens that menu; Esc dismisses a pop-up if one shows, leaves
    // the submenu and leaves the main menu; one may be left over.
    pc.press({KEY_DOWN, KEY_DOWN, KEY_DOWN});
    pc.press_text("C");
    pc.press({KEY_ESC, KEY_ESC, KEY_ESC});
    EXPECT_EQ(app_main(), 0);
    ASSERT_GE(screens.size(), 2U);
    EXPECT_EQ(screens.back(), screens.front());
    EXPECT_EQ(windows.back(), 3) << "paper, title box and main menu";
    EXPECT_EQ(pc.live_allocations(), 0U);
}

INSTANTIATE_TEST_SUITE_P(EachAllocation, SubmenuAllocation, ::testing::Range(1, 21));

class Shell : public Program {
protected:
    std::vector<uint8_t> before_shell;
    std::vector<uint8_t> after_shell;
    bool hidden_after_shell = false;

    void SetUp() override { pc.env["COMSPEC"] = "/bin/sh"; }

    // The bar to "oSshell", S, then Esc: the screen just before the shell
    // and once the menu waits again after it.
    void round_trip()
    {
        pc.press(KEY_END);
        pc.press_text("S");
        pc.press(KEY_ESC);
        pc.on_key_wait = [&] {
            if (pc.keys_left() == 2) {
                before_shell = pc.store_copy();
            }
            if (pc.keys_left() == 1) {
                after_shell = pc.store_copy();
                hidden_after_shell = pc.screen.cursor_hidden();
            }
        };
        EXPECT_EQ(app_main(), 0);
    }
};

TEST_F(Shell, ClearsPrintsTheBannerRunsTheInterpreterAndPutsTheScreenBack)
{
    bool ran = false;
    pc.on_program = [&] {
        ran = true;
        EXPECT_EQ(pc.text_at(0, 0, 57), "Quorvelle Dos shell               Type EXIT to return....");
        EXPECT_EQ(pc.attr_at(0, 0), 0x0A);
        EXPECT_EQ(pc.char_at(0, 57), ' ');
        EXPECT_EQ(pc.attr_at(24, 79), 0x0A);
        EXPECT_EQ(pc.screen.cursor_row, 1);
        EXPECT_EQ(pc.screen.cursor_col, 0);
        EXPECT_FALSE(pc.screen.cursor_hidden());
        pc.screen.put(3, 3, 'X', 0x07);
    };
    round_trip();
    ASSERT_TRUE(ran);
    ASSERT_EQ(pc.programs_run.size(), 1U);
    EXPECT_EQ(pc.programs_run[0].path, "/bin/sh");
    EXPECT_EQ(pc.programs_run[0].command_line, "COMMAND");
    EXPECT_EQ(pc.console_output, "Quorvelle Dos shell               Type EXIT to return....\r\n");
    EXPECT_EQ(after_shell, before_shell);
    EXPECT_TRUE(hidden_after_shell);
    EXPECT_EQ(pc.live_allocations(), 0U);
}

TEST_F(Shell, WithoutMemoryForTheCopyItSaysSoAndStillRunsTheInterpreter)
{
    // S, then Enter to dismiss the pop-up, then Esc.
    pc.press_text("S");
    pc.press({KEY_ENTER, KEY_ESC});
    bool told = false;
    pc.on_key_wait = [&] {
        if (pc.keys_left() == 3) {
            pc.fail_allocation(1);
        }
        if (pc.keys_left() == 2) {
            told = screen_shows("Could not save screen to memory");
        }
    };
    EXPECT_EQ(app_main(), 0);
    EXPECT_TRUE(told);
    EXPECT_EQ(pc.programs_run.size(), 1U);
    EXPECT_EQ(pc.live_allocations(), 0U);
}

TEST_F(Shell, WithoutAnInterpreterTheScreenComesBackAtOnce)
{
    pc.env.erase("COMSPEC");
    round_trip();
    EXPECT_TRUE(pc.programs_run.empty());
    EXPECT_EQ(after_shell, before_shell);
}

}  // namespace
