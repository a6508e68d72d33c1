// Menus defined item by item: the menu and item records, the stack of menus
// that lets a menu be defined and run from inside another menu's action,
// and the calls that keep begin, items and end in order.
#pragma once

#include <cstdint>

#include "screen/video.h"
#include "screen/window.h"

// An on_open or action routine.
using MenuRoutine = void (*)();

// Menu type bits.
inline constexpr uint8_t MENU_HORIZONTAL = 0x01;  // Left and Right move the bar, in row order
inline constexpr uint8_t MENU_VERTICAL = 0x02;    // Up and Down move the bar, in column order

// Item flag bits.
inline constexpr uint8_t ITEM_UNSELECTABLE = 0x02;

struct MenuItemRecord;

struct MenuRecord {
    MenuRecord* older;
    MenuRecord* newer;
    MenuItemRecord* items;    // the newest item; the list runs along older
    MenuItemRecord* current;  // under the bar while the menu runs
    MenuRoutine on_open;
    int16_t initial_tag;
    uint8_t top_row, left_col, bottom_row, right_col;  // border included
    uint8_t box_type;
    TextAttr border_attr;
    TextAttr window_attr;
    uint8_t menu_type;
    uint8_t bar_width;  // 0: each item as wide as its text
    uint8_t text_pos;
    TextAttr text_attr;
    TextAttr select_attr;
    TextAttr unselectable_attr;
    TextAttr bar_attr;
};

struct MenuItemRecord {
    MenuItemRecord* older;
    MenuItemRecord* newer;
    const char* text;  // the caller's, not copied
    MenuRoutine action;
    int16_t tag;
    uint8_t select_char;
    uint8_t row, col;  // window-relative
    uint8_t item_flags;
};

int menu_begin(int top_row, int left_col, int bottom_row, int right_col, int box_type, int border_attr,
               int window_attr, MenuRoutine on_open);
int menu_add_item(int row, int col, const char* text, int select_char, int tag, int item_flags,
                  MenuRoutine action);
int menu_end(int initial_tag, int menu_type, int bar_width, int text_pos, int text_attr, int select_attr,
             int unselectable_attr, int bar_attr);

// The first item of menu_stack, newest first, with this tag; null if none.
MenuItemRecord* menu_find_item_by_tag(int tag);
// The same search in one given menu.
MenuItemRecord* menu_find_item_in(const MenuRecord& menu, int tag);
// Releases the items, newest first, then the menu itself.
void menu_free(MenuRecord* menu);

bool menu_item_selectable(const MenuItemRecord& item);
