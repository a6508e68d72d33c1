// The tree of menus that leads to every printer command and the DOS shell:
// the main menu and one submenu per group of printer settings.
#pragma once

#include <cstdint>
#include <span>

using MenuAction = void (*)();

struct MenuItemRow {
    uint8_t row;
    uint8_t col;
    const char* text;
    char select_char;
    int16_t tag;
    uint8_t item_flags;
    MenuAction action;
};

struct MenuDefinition {
    const char* title;  // written into the submenu title box; none for the main menu
    uint8_t top_row, left_col, bottom_row, right_col;
    int16_t initial_tag;
    uint8_t menu_type;
    uint8_t unselectable_attr;
    std::span<const MenuItemRow> items;
};

extern const MenuDefinition MAIN_MENU;
extern const MenuDefinition LINE_SPACING_MENU;
extern const MenuDefinition COLOR_MENU;
extern const MenuDefinition PRINTING_STYLE_MENU;
extern const MenuDefinition ENHANCEMENT_MENU;
extern const MenuDefinition ODDS_ENDS_MENU;
extern const MenuDefinition IBM_CODES_MENU;
extern const MenuDefinition FONTS_MENU;

// Every menu of the tree, the main menu first.
extern const MenuDefinition* const MENU_TREE[8];

// The submenu that a main-menu action opens; null for any other routine.
const MenuDefinition* app_submenu_of(MenuAction action);

void app_main_menu();
void app_menu_line_spacing();
void app_menu_color();
void app_menu_printing_style();
void app_menu_enhancement();
void app_menu_odds_ends();
void app_menu_ibm_codes();
void app_menu_fonts();
