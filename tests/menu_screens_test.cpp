// What each submenu, a number dialog and the error pop-up show the moment
// they open, painted from the layout's own numbers (rectangles, borders,
// attributes, titles and their columns, item texts and places, the bar's
// first item) over the main screen as it stood, and held against every
// cell the program drew.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "input/keyboard.h"
#include "platform/us_keyboard.h"
#include "support/expected_screen.h"
#include "support/screen_dump.h"
#include "support/scripted_pc.h"

namespace {

using expected::Rect;

KeyCode key(char ch) { return pc::us_key_for_char(static_cast<uint8_t>(ch)); }

// Attributes of the main screen's scenery and of every menu.
constexpr uint8_t PAPER = 0x70;
constexpr uint8_t FRAME = 0x1E;
constexpr uint8_t TITLE = 0x1F;
constexpr uint8_t SHADOW = 0x08;
constexpr uint8_t ITEM_TEXT = 0x1D;
constexpr uint8_t SELECT_CHAR = 0x1F;
constexpr uint8_t BAR = 0x4F;

// Every submenu hides the main menu under a blank cover and opens a title
// box of its own above it.
constexpr Rect COVER{8, 30, 22, 52};
constexpr Rect TITLE_BOX{7, 20, 9, 60};

struct Item {
    int row, col;  // inside the menu window's interior
    const char* text;
    char select;
    int tag;
    bool unselectable;
};

struct SubmenuLayout {
    const char* name;
    char key;  // its item's selection character in the main menu
    Rect window;
    const char* title;
    int title_col;  // on screen row 8
    int initial_tag;
    uint8_t unselectable_attr;
    std::vector<Item> items;
};

const SubmenuLayout LINE_SPACING{
    "LineSpacing", 'L', {12, 28, 20, 52}, "Line Spacing Menu", 32, 11, 0x00,
    {
        {1, 2, "1/8   inch spacing ", '1', 11, false},
        {2, 2, "1/6   inch spacing ", '6', 12, false},
        {3, 2, "n/360 inch spacing ", '3', 13, false},
        {4, 2, "n/180 inch spacing ", '8', 14, false},
        {5, 2, "n/60  inch spacing ", 'n', 15, false},
    }};

const SubmenuLayout COLOR{
    "Color", 'C', {12, 34, 22, 46}, "Color Menu", 35, 17, 0x00,
    {
        {1, 2, "blacK ", 'K', 17, false},
        {2, 2, "Red   ", 'R', 18, false},
        {3, 2, "Blue  ", 'B', 19, false},
        {4, 2, "Violet", 'V', 20, false},
        {5, 2, "Yellow", 'Y', 21, false},
        {6, 2, "Orange", 'O', 22, false},
        {7, 2, "Green ", 'G', 23, false},
    }};

const SubmenuLayout PRINTING_STYLE{
    "PrintingStyle", 'Y', {12, 17, 21, 63}, "Printing Style Menu", 31, 27, 0x13,
    {
        {0, 2, "LQ/NLQ            ", 'L', 24, false},
        {1, 2, "roMan             ", 'M', 25, false},
        {2, 2, "Sans serif        ", 'S', 26, false},
        {3, 2, "Draft             ", 'D', 27, false},
        {4, 2, "Pica              ", 'P', 28, false},
        {5, 2, "Elite             ", 'E', 29, false},
        {6, 2, "Italics        On ", 'I', 36, false},
        {7, 2, "itAlics        Off", 'A', 37, false},
        {0, 25, "pRoportional   On ", 'R', 30, false},
        {1, 25, "proporTional   Off", 'T', 31, false},
        {2, 25, "Condensed      On ", 'C', 32, false},
        {3, 25, "cOndensed      Off", 'O', 33, false},
        {4, 25, "double Width   On ", 'W', 34, false},
        {5, 25, "DoUble width   Off", 'U', 35, false},
        {6, 25, "double Height  On ", 'H', 76, false},
        {7, 25, "double heiGht  Off", 'G', 77, false},
    }};

const SubmenuLayout ENHANCEMENT{
    "Enhancement", 'E', {12, 28, 22, 52}, "Printer Enhancement Menu", 28, 38, 0x00,
    {
        {0, 2, "Emphasized      On ", 'E', 38, false},
        {1, 2, "eMphasized      Off", 'M', 39, false},
        {2, 2, "Double Strike   On ", 'D', 40, false},
        {3, 2, "dOuble Strike   Off", 'O', 41, false},
        {4, 2, "Superscript     On ", 'S', 42, false},
        {5, 2, "suBscript       On ", 'B', 43, false},
        {6, 2, "Sub/SuperscripT Off", 'T', 44, false},
        {7, 2, "Underlining     On ", 'U', 45, false},
        {8, 2, "uNderlining     Off", 'N', 46, false},
    }};

const SubmenuLayout ODDS_AND_ENDS{
    "OddsAndEnds", 'O', {11, 10, 22, 70}, "Odds & Ends Menu", 32, 47, 0x13,
    {
        {1, 2, "Half speed        On ", 'H', 47, false},
        {2, 2, "half Speed        Off", 'S', 48, false},
        {3, 2, "Immediate         On ", 'I', 49, true},
        {4, 2, "iMmediate         Off", 'M', 50, true},
        {5, 2, "Unidirectional    On ", 'U', 51, false},
        {6, 2, "uNidirectional    Off", 'N', 52, false},
        {7, 2, "Paper-out sensor  On ", 'P', 53, true},
        {8, 2, "paper-Out sensor  Off", 'O', 54, true},
        {1, 30, "Auto Sheet Feed  On ", 'A', 55, false},
        {2, 30, "auTo sheet Feed  Off", 'T', 56, false},
        {3, 30, "sound Beeper        ", 'B', 57, false},
        {4, 30, "Form feed           ", 'F', 58, false},
        {5, 30, "Line feed           ", 'L', 59, false},
        {6, 30, "sEt page length in lines ", 'E', 60, false},
        {7, 30, "set paGe length in inches", 'G', 61, false},
        {8, 30, "set sKip-over-perforation", 'K', 62, false},
        {9, 15, "Cancel skip-over-perforation", 'C', 63, false},
    }};

const SubmenuLayout IBM_CODES{
    "IbmCodes", 'B', {12, 19, 21, 61}, "Special IBM Codes Menu", 29, 64, 0x00,
    {
        {1, 2, "Draft             ", 'D', 64, false},
        {2, 2, "Elite             ", 'E', 65, false},
        {3, 2, "Pica              ", 'P', 66, false},
        {4, 2, "NLQ               ", 'N', 67, false},
        {5, 2, "set Top of form   ", 'T', 68, false},
        {6, 2, "n/216 line feed   ", '2', 69, false},
        {1, 21, "1/6   line spacing", '1', 70, false},
        {2, 21, "n/72  line spacing", '7', 71, false},
        {3, 21, "Autoline feed  On ", 'A', 72, false},
        {4, 21, "aUtoline feed  Off", 'U', 73, false},
        {5, 21, "Overscore      On ", 'O', 74, false},
        {6, 21, "oVerscore      Off", 'V', 75, false},
    }};

const SubmenuLayout FONTS{
    "Fonts", 'F', {12, 31, 21, 50}, "Printer Character Fonts Menu", 26, 76, 0x00,
    {
        {1, 2, "Roman/bold PS ", 'R', 76, false},
        {2, 2, "Sans serif    ", 'S', 77, false},
        {3, 2, "Courier       ", 'C', 78, false},
        {4, 2, "Prestige      ", 'P', 79, false},
        {5, 2, "scipT         ", 'T', 80, false},
        {6, 2, "Micron        ", 'M', 81, false},
    }};

const SubmenuLayout* const SUBMENUS[] = {&LINE_SPACING, &COLOR, &PRINTING_STYLE, &ENHANCEMENT,
                                         &ODDS_AND_ENDS, &IBM_CODES, &FONTS};

// The submenu over the main screen, with the bar on the item of bar_tag.
expected::Screen submenu_screen(const std::vector<uint8_t>& main_screen, const SubmenuLayout& menu, int bar_tag)
{
    expected::Screen screen(main_screen);
    screen.fill(COVER, PAPER);
    screen.window(TITLE_BOX, expected::DOUBLE_VERTICAL, FRAME, TITLE);
    screen.shadow(TITLE_BOX, SHADOW);
    screen.text(8, menu.title_col, menu.title, TITLE);
    screen.window(menu.window, expected::DOUBLE_HORIZONTAL, FRAME, FRAME);
    screen.shadow(menu.window, SHADOW);
    for (const Item& item : menu.items) {
        const int row = menu.window.top + 1 + item.row;
        const int col = menu.window.left + 1 + item.col;
        const std::string text = item.text;
        if (item.tag == bar_tag) {
            screen.text(row, col, text, BAR);
        } else if (item.unselectable) {
            screen.text(row, col, text, menu.unselectable_attr);
        } else {
            screen.text(row, col, text, ITEM_TEXT);
            const std::size_t marked = text.find(item.select);
            if (marked != std::string::npos) {
                screen.put(row, col + static_cast<int>(marked), static_cast<uint8_t>(item.select), SELECT_CHAR);
            }
        }
    }
    return screen;
}

int tag_of(const SubmenuLayout& menu, char select)
{
    for (const Item& item : menu.items) {
        if (item.select == select) {
            return item.tag;
        }
    }
    throw std::invalid_argument("no such item");
}

// The program from a blank screen, with the store taken at each key wait.
class Screens : public ScriptedPc {
protected:
    Screens()
    {
        pc.on_key_wait = [this] {
            stores.push_back(pc.store_copy());
            cursor_shown.push_back(!pc.screen.cursor_hidden());
            cursor_at.emplace_back(pc.screen.cursor_row, pc.screen.cursor_col);
        };
    }

    std::vector<std::vector<uint8_t>> stores;
    std::vector<bool> cursor_shown;
    std::vector<std::pair<int, int>> cursor_at;
};

class SubmenuScreen : public Screens, public ::testing::WithParamInterface<const SubmenuLayout*> {};

TEST_P(SubmenuScreen, RightAfterItOpens)
{
    const SubmenuLayout& menu = *GetParam();
    pc.press(key(menu.key));
    pc.press({KEY_ESC, KEY_ESC});
    EXPECT_EQ(app_main(), 0);
    ASSERT_EQ(stores.size(), 3U);
    EXPECT_TRUE(expected::same_screen(stores[1], submenu_screen(stores[0], menu, menu.initial_tag)));
    EXPECT_FALSE(cursor_shown[1]);
}

INSTANTIATE_TEST_SUITE_P(EverySubmenu, SubmenuScreen, ::testing::ValuesIn(SUBMENUS),
                         [](const auto& info) { return std::string(info.param->name); });

// Where the bar starts, in store order (the top row first): its first cell
// is the item's first letter, as every menu's text starts its bar.
std::pair<int, int> bar_start(const std::vector<uint8_t>& store)
{
    for (std::size_t at = 0; at + 1 < store.size(); at += 2) {
        if (store[at + 1] == BAR) {
            return {static_cast<int>(at / 2 / 80), static_cast<int>(at / 2 % 80)};
        }
    }
    return {-1, -1};
}

// A screen reader follows the cursor: hidden, it stands on the item under
// the bar at every key wait, and moves with the bar.
class CursorOnTheBar : public Screens, public ::testing::WithParamInterface<char> {};

TEST_P(CursorOnTheBar, AtEveryKeyWaitOfTheMenu)
{
    const char menu_key = GetParam();
    if (menu_key != 0) {
        pc.press(key(menu_key));
    }
    pc.press({KEY_DOWN, KEY_DOWN, KEY_RIGHT, KEY_END, KEY_UP, KEY_HOME, KEY_LEFT, KEY_ESC});
    if (menu_key != 0) {
        pc.press(KEY_ESC);
    }
    EXPECT_EQ(app_main(), 0);
    const std::size_t first = menu_key != 0 ? 1 : 0;
    ASSERT_GE(stores.size(), first + 8);
    std::vector<std::pair<int, int>> bar_places;
    for (std::size_t i = first; i < first + 8; ++i) {
        const std::pair<int, int> bar = bar_start(stores[i]);
        ASSERT_NE(bar.first, -1) << "key wait " << i;
        EXPECT_EQ(cursor_at[i], bar) << "key wait " << i;
        EXPECT_FALSE(cursor_shown[i]) << "key wait " << i;
        bar_places.push_back(bar);
    }
    EXPECT_NE(bar_places[0], bar_places[1]) << "the first Down moved the bar and the cursor with it";
}

INSTANTIATE_TEST_SUITE_P(EveryMenu, CursorOnTheBar, ::testing::Values('\0', 'L', 'C', 'Y', 'E', 'O', 'B', 'F'),
                         [](const auto& info) {
                             return info.param == 0 ? std::string("Main") : std::string(1, info.param);
                         });

// The n/360 dialog: a one-row window at the foot of the screen over the
// line-spacing menu, whose bar has moved to the item chosen.
constexpr Rect NUMBER_DIALOG{22, 15, 24, 65};
constexpr const char* N360_PROMPT = "  Enter a number between 0 - 255 : ";

TEST_F(Screens, TheNumberDialogOverItsMenuAndWhatItEchoes)
{
    pc.press_text("L3");
    pc.press_text("12\r");
    pc.press({KEY_ESC, KEY_ESC});
    EXPECT_EQ(app_main(), 0);
    ASSERT_EQ(stores.size(), 7U);  // main menu, submenu, three in the dialog, submenu, main menu

    const int n360 = tag_of(LINE_SPACING, '3');
    const expected::Screen menu = submenu_screen(stores[0], LINE_SPACING, n360);
    expected::Screen dialog = menu;
    dialog.window(NUMBER_DIALOG, expected::DOUBLE_HORIZONTAL, 0x4E, 0x41);
    dialog.text(23, 16, N360_PROMPT, 0x41);
    EXPECT_TRUE(expected::same_screen(stores[2], dialog));
    const int after_prompt = 16 + static_cast<int>(std::string(N360_PROMPT).size());
    EXPECT_TRUE(cursor_shown[2]);
    EXPECT_EQ(cursor_at[2], std::make_pair(23, after_prompt));

    dialog.text(23, after_prompt, "12", 0x41);
    EXPECT_TRUE(expected::same_screen(stores[4], dialog));
    EXPECT_EQ(cursor_at[4], std::make_pair(23, after_prompt + 2));

    EXPECT_TRUE(expected::same_screen(stores[5], menu)) << "the dialog closes and the menu shows again";
    EXPECT_FALSE(cursor_shown[5]);
}

// The printer's pop-up over the colour menu. The cursor the action finds is
// where the menu window put it, on its interior's first cell (13, 35); a 38-character
// message makes the window 42 columns wide, two rows below the cursor.
constexpr Rect NOT_READY_POPUP{15, 35, 17, 76};
constexpr const char* NOT_READY = " Make sure printer is ON and ON LINE! ";

TEST_F(Screens, TheErrorPopUpOverASubmenu)
{
    pc.printer_statuses = {0x10};
    pc.press_text("CR");
    pc.press(key(' '));
    pc.press({KEY_ESC, KEY_ESC});
    EXPECT_EQ(app_main(), 0);
    ASSERT_EQ(stores.size(), 5U);  // main menu, colour menu, pop-up, colour menu, main menu

    const expected::Screen menu = submenu_screen(stores[0], COLOR, tag_of(COLOR, 'R'));
    expected::Screen popup = menu;
    popup.window(NOT_READY_POPUP, expected::SINGLE, 0x4F, 0x4F);
    popup.text(15, 52, "[ Error ]", 0x4F);  // centred between the corners
    popup.text(16, 36, std::string(" ") + NOT_READY, 0x4E);
    EXPECT_TRUE(expected::same_screen(stores[2], popup));
    EXPECT_TRUE(expected::same_screen(stores[3], menu)) << "the pop-up goes and the menu shows again";
    // The cursor follows the attention: on the message's first character
    // while the pop-up waits, then on the bar's item, Red, again.
    EXPECT_EQ(cursor_at[2], std::make_pair(16, 37));
    EXPECT_EQ(cursor_at[3], std::make_pair(15, 37));
    EXPECT_EQ(pc.printed(), (std::vector<uint8_t>{0x1B, 0x72, 0x01}));
}

// The colour menu as tests/golden/color_menu.txt keeps it, drawn on a blank
// screen; the end-to-end tests wait for this picture.
TEST_F(Screens, ColorMenuMatchesTheGoldenDump)
{
    std::string dump;
    pc.on_key_wait = [&] {
        if (pc.keys_left() == 2) {
            dump = dump_screen(pc);
        }
    };
    pc.press(key('C'));
    pc.press({KEY_ESC, KEY_ESC});
    EXPECT_EQ(app_main(), 0);
    EXPECT_TRUE(matches_golden(dump, "color_menu.txt"));
}

}  // namespace
