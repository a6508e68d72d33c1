// Drawing one menu item into the active window, normally or under the bar,
// and finding the item the bar moves to for Home, End and the arrow keys.
// Everything here works on current_menu, whose window is the active one.
#pragma once

#include "menu/menu_definition.h"

// bar_width, or the length of the text when the menu has no fixed width.
int menu_item_width(const MenuRecord* menu, const MenuItemRecord* item);
void menu_draw_item(const MenuItemRecord* item, int under_bar);
// Puts the cursor on the item's first letter as drawn in the active
// window; an item whose text is not drawn leaves it where it is.
void menu_point_at_item(const MenuItemRecord* item);

// Each returns a selectable item of current_menu, or null when it has none.
MenuItemRecord* menu_first_item();
MenuItemRecord* menu_last_item();
MenuItemRecord* menu_step_down(MenuItemRecord* start_item);
MenuItemRecord* menu_step_up(MenuItemRecord* start_item);
MenuItemRecord* menu_step_right(MenuItemRecord* start_item);
MenuItemRecord* menu_step_left(MenuItemRecord* start_item);
