/*
 * Holds the menu tree as constant tables and turns a table into a running menu. app_main_menu
 * hands its definition straight to define_and_run; the submenu routines go through run_submenu,
 * which puts a cover and a title box around the same call. define_and_run feeds the menu engine in
 * a fixed order: begin, items, end, run. The main menu's rows name the submenu routines as their
 * actions, so a submenu is defined and run while the main menu is still on the engine's stack. The
 * levels share that stack and window_system.last_error.
 */
#include "app/menu_tree.h"

#include "app/dos_shell.h"
#include "app/main_screen.h"
#include "menu/menu.h"
#include "printer/commands.h"
#include "printer/numeric_commands.h"
#include "screen/window.h"
#include "screen/window_output.h"

namespace {

// Shared by every menu of the tree.
constexpr int MENU_BOX = 3;
// Passed to menu_begin twice, for the border and for the window inside it.
constexpr int MENU_ATTR = 0x1E;
constexpr int ITEM_TEXT_ATTR = 0x1D;
constexpr int ITEM_SELECT_ATTR = 0x1F;
constexpr int BAR_ATTR = 0x4F;
constexpr int TITLE_ATTR = 0x1F;
constexpr uint8_t ONE_COLUMN = MENU_VERTICAL;
constexpr uint8_t TWO_COLUMNS = MENU_HORIZONTAL | MENU_VERTICAL | 0x04;

// The selection letter is the capital in the text, wherever it stands, so "printing stYle" answers
// to Y. Tags need not follow the rows: Fonts is on row 5 with tag 8. The RESERVED row has no
// action and must keep ITEM_UNSELECTABLE.
constexpr MenuItemRow MAIN_ITEMS[] = {
    {1, 2, "re-Initialize ", 'I', 1, 0, cmd_reinitialize},
    {2, 2, "Line spacing  ", 'L', 2, 0, app_menu_line_spacing},
    {3, 2, "printing stYle", 'Y', 3, 0, app_menu_printing_style},
    {4, 2, "printing Color", 'C', 4, 0, app_menu_color},
    {5, 2, "printing Fonts", 'F', 8, 0, app_menu_fonts},
    {6, 2, "Enhancement   ", 'E', 5, 0, app_menu_enhancement},
    {7, 2, "iBm codes     ", 'B', 6, 0, app_menu_ibm_codes},
    {8, 2, "Odds & Ends   ", 'O', 7, 0, app_menu_odds_ends},
    {9, 2, "RESERVED      ", ' ', 9, ITEM_UNSELECTABLE, nullptr},
    {10, 2, "oSshell      ", 'S', 10, 0, app_dos_shell},
};

// Letters must differ within a menu, so each row takes a different character of its fraction: 1/8
// has '1', 1/6 has '6', n/360 has '3', n/180 has '8', and n/60 is left with 'n'.
constexpr MenuItemRow LINE_SPACING_ITEMS[] = {
    {1, 2, "1/8   inch spacing ", '1', 11, 0, cmd_line_spacing_1_8},
    {2, 2, "1/6   inch spacing ", '6', 12, 0, cmd_line_spacing_1_6},
    {3, 2, "n/360 inch spacing ", '3', 13, 0, cmd_line_spacing_n_360},
    {4, 2, "n/180 inch spacing ", '8', 14, 0, cmd_line_spacing_n_180},
    {5, 2, "n/60  inch spacing ", 'n', 15, 0, cmd_line_spacing_n_60},
};

// Black answers to K because B belongs to Blue.
constexpr MenuItemRow COLOR_ITEMS[] = {
    {1, 2, "blacK ", 'K', 17, 0, cmd_color_black},
    {2, 2, "Red   ", 'R', 18, 0, cmd_color_red},
    {3, 2, "Blue  ", 'B', 19, 0, cmd_color_blue},
    {4, 2, "Violet", 'V', 20, 0, cmd_color_violet},
    {5, 2, "Yellow", 'Y', 21, 0, cmd_color_yellow},
    {6, 2, "Orange", 'O', 22, 0, cmd_color_orange},
    {7, 2, "Green ", 'G', 23, 0, cmd_color_green},
};

// The left column starts at 2 and the right at 25, both on rows 0 to 7. Tags 76 and 77 occur in
// the fonts menu too; a tag is looked up within one menu, so it has to be unique only there.
constexpr MenuItemRow PRINTING_STYLE_ITEMS[] = {
    {0, 2, "LQ/NLQ            ", 'L', 24, 0, cmd_lq_nlq},
    {1, 2, "roMan             ", 'M', 25, 0, cmd_typeface_roman},
    {2, 2, "Sans serif        ", 'S', 26, 0, cmd_typeface_sans_serif},
    {3, 2, "Draft             ", 'D', 27, 0, cmd_draft},
    {4, 2, "Pica              ", 'P', 28, 0, cmd_pica},
    {5, 2, "Elite             ", 'E', 29, 0, cmd_elite},
    {6, 2, "Italics        On ", 'I', 36, 0, cmd_italics_on},
    {7, 2, "itAlics        Off", 'A', 37, 0, cmd_italics_off},
    {0, 25, "pRoportional   On ", 'R', 30, 0, cmd_proportional_on},
    {1, 25, "proporTional   Off", 'T', 31, 0, cmd_proportional_off},
    {2, 25, "Condensed      On ", 'C', 32, 0, cmd_condensed_on},
    {3, 25, "cOndensed      Off", 'O', 33, 0, cmd_condensed_off},
    {4, 25, "double Width   On ", 'W', 34, 0, cmd_double_width_on},
    {5, 25, "DoUble width   Off", 'U', 35, 0, cmd_double_width_off},
    {6, 25, "double Height  On ", 'H', 76, 0, cmd_double_height_on},
    {7, 25, "double heiGht  Off", 'G', 77, 0, cmd_double_height_off},
};

// Superscript and subscript are switched on separately but share a single Off row, tag 44.
constexpr MenuItemRow ENHANCEMENT_ITEMS[] = {
    {0, 2, "Emphasized      On ", 'E', 38, 0, cmd_emphasized_on},
    {1, 2, "eMphasized      Off", 'M', 39, 0, cmd_emphasized_off},
    {2, 2, "Double Strike   On ", 'D', 40, 0, cmd_double_strike_on},
    {3, 2, "dOuble Strike   Off", 'O', 41, 0, cmd_double_strike_off},
    {4, 2, "Superscript     On ", 'S', 42, 0, cmd_superscript_on},
    {5, 2, "suBscript       On ", 'B', 43, 0, cmd_subscript_on},
    {6, 2, "Sub/SuperscripT Off", 'T', 44, 0, cmd_script_off},
    {7, 2, "Underlining     On ", 'U', 45, 0, cmd_underline_on},
    {8, 2, "uNderlining     Off", 'N', 46, 0, cmd_underline_off},
};

// The immediate and paper-out rows keep their actions although they cannot be chosen; the flag
// alone decides, and the manual lists them as not available. The last row, at column 15, sits
// below both columns.
constexpr MenuItemRow ODDS_ENDS_ITEMS[] = {
    {1, 2, "Half speed        On ", 'H', 47, 0, cmd_half_speed_on},
    {2, 2, "half Speed        Off", 'S', 48, 0, cmd_half_speed_off},
    {3, 2, "Immediate         On ", 'I', 49, ITEM_UNSELECTABLE, cmd_immediate_on},
    {4, 2, "iMmediate         Off", 'M', 50, ITEM_UNSELECTABLE, cmd_immediate_off},
    {5, 2, "Unidirectional    On ", 'U', 51, 0, cmd_unidirectional_on},
    {6, 2, "uNidirectional    Off", 'N', 52, 0, cmd_unidirectional_off},
    {7, 2, "Paper-out sensor  On ", 'P', 53, ITEM_UNSELECTABLE, cmd_paper_out_sensor_on},
    {8, 2, "paper-Out sensor  Off", 'O', 54, ITEM_UNSELECTABLE, cmd_paper_out_sensor_off},
    {1, 30, "Auto Sheet Feed  On ", 'A', 55, 0, cmd_sheet_feeder_on},
    {2, 30, "auTo sheet Feed  Off", 'T', 56, 0, cmd_sheet_feeder_off},
    {3, 30, "sound Beeper        ", 'B', 57, 0, cmd_beeper},
    {4, 30, "Form feed           ", 'F', 58, 0, cmd_form_feed},
    {5, 30, "Line feed           ", 'L', 59, 0, cmd_line_feed},
    {6, 30, "sEt page length in lines ", 'E', 60, 0, cmd_page_length_lines},
    {7, 30, "set paGe length in inches", 'G', 61, 0, cmd_page_length_inches},
    {8, 30, "set sKip-over-perforation", 'K', 62, 0, cmd_skip_perforation},
    {9, 15, "Cancel skip-over-perforation", 'C', 63, 0, cmd_skip_perforation_off},
};

// Draft, Elite and Pica repeat names from the printing style menu but call separate cmd_ibm_
// routines.
constexpr MenuItemRow IBM_CODES_ITEMS[] = {
    {1, 2, "Draft             ", 'D', 64, 0, cmd_ibm_draft},
    {2, 2, "Elite             ", 'E', 65, 0, cmd_ibm_elite},
    {3, 2, "Pica              ", 'P', 66, 0, cmd_ibm_pica},
    {4, 2, "NLQ               ", 'N', 67, 0, cmd_ibm_nlq},
    {5, 2, "set Top of form   ", 'T', 68, 0, cmd_ibm_top_of_form},
    {6, 2, "n/216 line feed   ", '2', 69, 0, cmd_ibm_line_feed_n_216},
    {1, 21, "1/6   line spacing", '1', 70, 0, cmd_ibm_line_spacing_1_6},
    {2, 21, "n/72  line spacing", '7', 71, 0, cmd_ibm_line_spacing_n_72},
    {3, 21, "Autoline feed  On ", 'A', 72, 0, cmd_ibm_auto_line_feed_on},
    {4, 21, "aUtoline feed  Off", 'U', 73, 0, cmd_ibm_auto_line_feed_off},
    {5, 21, "Overscore      On ", 'O', 74, 0, cmd_ibm_overscore_on},
    {6, 21, "oVerscore      Off", 'V', 75, 0, cmd_ibm_overscore_off},
};

// Roman and Sans serif call the same routines as their rows in the printing style menu, so a
// change to either routine shows in both places.
constexpr MenuItemRow FONTS_ITEMS[] = {
    {1, 2, "Roman/bold PS ", 'R', 76, 0, cmd_typeface_roman},
    {2, 2, "Sans serif    ", 'S', 77, 0, cmd_typeface_sans_serif},
    {3, 2, "Courier       ", 'C', 78, 0, cmd_typeface_courier},
    {4, 2, "Prestige      ", 'P', 79, 0, cmd_typeface_prestige},
    {5, 2, "scipT         ", 'T', 80, 0, cmd_typeface_script},
    {6, 2, "Micron        ", 'M', 81, 0, cmd_typeface_micron},
};

// Tells a menu that could not open its window from one that ran: menu_run's -1 is not enough by
// itself, so define_and_run also looks for one of these codes.
bool window_refused(int error) { return error == WERR_BOXTYPE || error == WERR_COORD || error == WERR_ALLOC; }

// Defines the menu afresh, so that every run starts on its initial item,
// and runs it until the user leaves it with Esc.
void define_and_run(const MenuDefinition& menu)
{
    // On failure menu_begin has not linked a record into the stack, so there is nothing to discard
    // here.
    if (menu_begin(menu.top_row, menu.left_col, menu.bottom_row, menu.right_col, MENU_BOX, MENU_ATTR, MENU_ATTR,
                   app_menu_shadow) != WERR_NONE) {
        return;
    }
    for (const MenuItemRow& item : menu.items) {
        menu_add_item(item.row, item.col, item.text, item.select_char, item.tag, item.item_flags, item.action);
    }
    // The two zeros are the bar width and the text position. By now menu_begin has put the record
    // on the stack, so a refusal, such as for a menu without items, has to take it off again.
    if (menu_end(menu.initial_tag, menu.menu_type, 0, 0, ITEM_TEXT_ATTR, ITEM_SELECT_ATTR, menu.unselectable_attr,
                 BAR_ATTR) != WERR_NONE) {
        menu_discard();
        return;
    }
    // last_error must be read straight after menu_run, before another engine or window call can
    // replace it.
    if (menu_run() == -1 && window_refused(window_system.last_error)) {
        // The menu is still defined; it must not stay on the stack above
        // the menu that called us.
        menu_discard();
    }
}

// A submenu between its cover and its title box; it closes only the
// windows that did open, newest first.
void run_submenu(const MenuDefinition& menu)
{
    // The title box is opened second so that it is the newest window when the title is written.
    // Without the check for 0, the title would land on the cover or on the menu below.
    const WindowHandle cover = app_open_submenu_cover();
    const WindowHandle title = app_open_submenu_title();
    if (title != 0) {
        win_write_centered(0, TITLE_ATTR, menu.title);
    }
    // Runs even if neither window opened; they are scenery, and the menu does not depend on them.
    define_and_run(menu);
    // win_close is given no handle, so the calls must mirror the opening order and their number
    // must match what opened. If the title box failed but the cover opened, just one call is made.
    if (title != 0) {
        win_close();
    }
    if (cover != 0) {
        win_close();
    }
}

}  // namespace

// The four numbers after the title are top row, left column, bottom row and right column; the
// fifth is the tag of the item the bar starts on. The title is null because define_and_run never
// reads it and this menu skips run_submenu.
const MenuDefinition MAIN_MENU = {nullptr, 8, 30, 21, 50, 1, ONE_COLUMN, 0x13, MAIN_ITEMS};
const MenuDefinition LINE_SPACING_MENU = {"Line Spacing Menu", 12, 28, 20, 52, 11, ONE_COLUMN, 0x00,
                                          LINE_SPACING_ITEMS};
const MenuDefinition COLOR_MENU = {"Color Menu", 12, 34, 22, 46, 17, ONE_COLUMN, 0x00, COLOR_ITEMS};
// Starts on tag 27, Draft, which is the fourth row of the left column and not the first item.
const MenuDefinition PRINTING_STYLE_MENU = {"Printing Style Menu", 12, 17, 21, 63, 27, TWO_COLUMNS, 0x13,
                                            PRINTING_STYLE_ITEMS};
const MenuDefinition ENHANCEMENT_MENU = {"Printer Enhancement Menu", 12, 28, 22, 52, 38, ONE_COLUMN, 0x00,
                                         ENHANCEMENT_ITEMS};
const MenuDefinition ODDS_ENDS_MENU = {"Odds & Ends Menu", 11, 10, 22, 70, 47, TWO_COLUMNS, 0x13, ODDS_ENDS_ITEMS};
const MenuDefinition IBM_CODES_MENU = {"Special IBM Codes Menu", 12, 19, 21, 61, 64, TWO_COLUMNS, 0x00,
                                       IBM_CODES_ITEMS};
const MenuDefinition FONTS_MENU = {"Printer Character Fonts Menu", 12, 31, 21, 50, 76, ONE_COLUMN, 0x00,
                                   FONTS_ITEMS};

// This is the order of the manual's sections, which differs from the order of the main menu's
// rows. The size is repeated in the header's declaration, so a new menu changes both.
const MenuDefinition* const MENU_TREE[8] = {&MAIN_MENU,        &LINE_SPACING_MENU, &COLOR_MENU,
                                            &PRINTING_STYLE_MENU, &ENHANCEMENT_MENU, &ODDS_ENDS_MENU,
                                            &IBM_CODES_MENU,   &FONTS_MENU};

// These wrappers take no arguments so that they fit MenuAction and can stand in a row of
// MAIN_ITEMS.
void app_main_menu() { define_and_run(MAIN_MENU); }
void app_menu_line_spacing() { run_submenu(LINE_SPACING_MENU); }
void app_menu_color() { run_submenu(COLOR_MENU); }
void app_menu_printing_style() { run_submenu(PRINTING_STYLE_MENU); }
void app_menu_enhancement() { run_submenu(ENHANCEMENT_MENU); }
void app_menu_odds_ends() { run_submenu(ODDS_ENDS_MENU); }
void app_menu_ibm_codes() { run_submenu(IBM_CODES_MENU); }
void app_menu_fonts() { run_submenu(FONTS_MENU); }

namespace {

// A function pointer does not reveal which menu it runs, so the pairing is kept as data. A submenu
// routine that is missing here still works in the program, but menus_section then rejects the
// main-menu row that names it.
struct Submenu {
    MenuAction action;
    const MenuDefinition* menu;
};

// Each routine above with the menu it runs.
constexpr Submenu SUBMENUS[] = {
    {app_menu_line_spacing, &LINE_SPACING_MENU}, {app_menu_color, &COLOR_MENU},
    {app_menu_printing_style, &PRINTING_STYLE_MENU}, {app_menu_enhancement, &ENHANCEMENT_MENU},
    {app_menu_odds_ends, &ODDS_ENDS_MENU},         {app_menu_ibm_codes, &IBM_CODES_MENU},
    {app_menu_fonts, &FONTS_MENU},
};

}  // namespace

// Compares function addresses. A null action, as in the RESERVED row, matches no entry and gives
// null, and so does app_main_menu, which is not in the table.
const MenuDefinition* app_submenu_of(MenuAction action)
{
    for (const Submenu& submenu : SUBMENUS) {
        if (submenu.action == action) {
            return submenu.menu;
        }
    }
    return nullptr;
}
