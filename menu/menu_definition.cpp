/*
 * Builds menus on the heap in a fixed sequence: menu_begin pushes a record onto
 * window_system.menu_stack, menu_add_item hangs items on it, and menu_end fills in the remaining
 * settings and closes the definition. Two depth counters in window_system enforce that sequence,
 * and a call out of turn reports an error without touching the menus. Menus and items are both
 * chained newest first through older, which the find functions and menu_free follow.
 */
#include "menu/menu_definition.h"

#include <algorithm>

#include "platform/pc.h"

namespace {

// Keeps the low eight bits, so 300 is stored as 44.
uint8_t byte(int value) { return static_cast<uint8_t>(value); }

uint8_t mapped(int attr) { return byte(vid_map_attr(attr)); }

// Columns inside the border; an inverted rectangle (refused when the menu
// opens) counts as none, so that the cut never turns negative.
int interior_width(const MenuRecord& menu)
{
    // With a border of 1 and columns 30 to 50, the inside runs from 31 to 49, which is 19 columns.
    const int border = win_border_width(menu.box_type);
    return std::max(0, (menu.right_col - border) - (menu.left_col + border) + 1);
}

}  // namespace

int menu_begin(int top_row, int left_col, int bottom_row, int right_col, int box_type, int border_attr,
               int window_attr, MenuRoutine on_open)
{
    WindowSystem& ws = window_system;
    // Definitions do not nest: menu_end makes the newest menu current, so an
    // outer definition could not be carried on afterwards.
    if (ws.definition_depth != 0) {
        return win_set_error(WERR_MENUNEST);
    }
    // Allocation comes before any linking, so a failure leaves the stack as it was.
    MenuRecord* menu = pc::heap_new<MenuRecord>();
    if (!menu) {
        return win_set_error(WERR_ALLOC);
    }
    menu->older = ws.menu_stack;
    if (ws.menu_stack) {
        ws.menu_stack->newer = menu;
    }
    ws.menu_stack = ws.current_menu = menu;

    menu->top_row = byte(top_row);
    menu->left_col = byte(left_col);
    menu->bottom_row = byte(bottom_row);
    menu->right_col = byte(right_col);
    menu->box_type = byte(box_type);
    menu->on_open = on_open;
    menu->border_attr = mapped(border_attr);
    menu->window_attr = mapped(window_attr);

    ++ws.definition_depth;
    return win_set_error(WERR_NONE);
}

int menu_add_item(int row, int col, const char* text, int select_char, int tag, int item_flags,
                  MenuRoutine action)
{
    WindowSystem& ws = window_system;
    if (ws.definition_depth == 0) {
        return win_set_error(WERR_NOBEGIN);
    }
    MenuItemRecord* item = pc::heap_new<MenuItemRecord>();
    if (!item) {
        return win_set_error(WERR_ALLOC);
    }
    MenuRecord& menu = *ws.current_menu;
    item->older = menu.items;
    if (menu.items) {
        menu.items->newer = item;
    }
    menu.items = item;

    item->row = byte(row);
    item->col = byte(col);
    item->text = text ? text : "";  // null text counts as empty
    item->select_char = byte(select_char);
    item->tag = static_cast<int16_t>(tag);
    item->item_flags = byte(item_flags);
    item->action = action;

    // Marks that the open definition has an item. Until then item_depth is below definition_depth,
    // and menu_end refuses the menu as empty.
    ws.item_depth = ws.definition_depth;
    return win_set_error(WERR_NONE);
}

int menu_end(int initial_tag, int menu_type, int bar_width, int text_pos, int text_attr, int select_attr,
             int unselectable_attr, int bar_attr)
{
    WindowSystem& ws = window_system;
    if (ws.definition_depth == 0 || ws.definition_depth > ws.item_depth) {
        return win_set_error(WERR_MENUNEST);
    }
    MenuRecord& menu = *ws.current_menu;
    menu.current = nullptr;
    menu.initial_tag = static_cast<int16_t>(initial_tag);
    menu.menu_type = byte(menu_type);
    // A width beyond the interior is cut to it and a negative one becomes 0. With width 0 the text
    // position is dropped too.
    menu.bar_width = byte(std::clamp(bar_width, 0, interior_width(menu)));
    menu.text_pos = menu.bar_width != 0 ? byte(text_pos) : 0;
    // Must be set before bar_attr, which is derived from it on a monochrome display.
    menu.text_attr = mapped(text_attr);
    menu.select_attr = mapped(select_attr);
    menu.unselectable_attr = mapped(unselectable_attr);
    // On a monochrome display the bar is the item text in reverse video.
    menu.bar_attr = video_info.map_mono ? byte(vid_reverse_attr(menu.text_attr)) : byte(bar_attr);

    ws.current_menu = ws.menu_stack;
    --ws.definition_depth;
    --ws.item_depth;
    return win_set_error(WERR_NONE);
}

MenuItemRecord* menu_find_item_in(const MenuRecord& menu, int tag)
{
    // Starts at the newest item, so of two with the same tag the one added last is found.
    for (MenuItemRecord* item = menu.items; item; item = item->older) {
        if (item->tag == static_cast<int16_t>(tag)) {
            return item;
        }
    }
    return nullptr;
}

MenuItemRecord* menu_find_item_by_tag(int tag)
{
    // Searches just the newest menu, not the ones beneath it.
    return window_system.menu_stack ? menu_find_item_in(*window_system.menu_stack, tag) : nullptr;
}

// Does not unlink the record from the stack or its neighbours; the caller has to see to that. menu
// must not be null.
void menu_free(MenuRecord* menu)
{
    MenuItemRecord* item = menu->items;
    while (item) {
        // Read before the item is freed, as the link is gone afterwards.
        MenuItemRecord* older = item->older;
        pc::heap_delete(item);
        item = older;
    }
    pc::heap_delete(menu);
}

bool menu_item_selectable(const MenuItemRecord& item) { return (item.item_flags & ITEM_UNSELECTABLE) == 0; }
