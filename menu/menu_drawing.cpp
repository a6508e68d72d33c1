#include "menu/menu_drawing.h"

#include <cstring>

#include "screen/window_output.h"

int menu_item_width(const MenuRecord* menu, const MenuItemRecord* item)
{
    return menu->bar_width != 0 ? menu->bar_width : static_cast<int>(std::strlen(item->text));
}

void menu_draw_item(const MenuItemRecord* item, int under_bar)
{
    const MenuRecord* menu = window_system.current_menu;
    if (!menu) {
        return;
    }
    const int width = menu_item_width(menu, item);
    const int length = static_cast<int>(std::strlen(item->text));
    const int pos = menu->text_pos;
    bool marked = false;
    for (int i = 0; i < width; ++i) {
        const uint8_t ch = i < pos || i >= pos + length ? ' ' : static_cast<uint8_t>(item->text[i - pos]);
        TextAttr attr = menu->text_attr;
        if (under_bar) {
            attr = menu->bar_attr;
        } else if (!menu_item_selectable(*item)) {
            attr = menu->unselectable_attr;
        } else if (!marked && ch == item->select_char) {
            attr = menu->select_attr;
            marked = true;
        }
        // Cells outside the interior are refused there, which cuts the item.
        win_write_char_at(item->row, item->col + i, attr, ch);
    }
}

void menu_point_at_item(const MenuItemRecord* item)
{
    const MenuRecord* menu = window_system.current_menu;
    const WindowRecord* window = window_system.active;
    if (!menu || !window || item->text[0] == '\0' || menu->text_pos >= menu_item_width(menu, item)) {
        return;
    }
    const WindowInterior in = win_interior(*window);
    const int row = in.top + item->row;
    const int col = in.left + item->col + menu->text_pos;
    if (row >= in.top && row <= in.bottom && col >= in.left && col <= in.right) {
        vid_set_cursor(row, col);
    }
}

namespace {

// The two orders the bar moves in, and which way along them.
enum class Order { column, row };
enum class Direction { forward, backward };

// The item's place in an order, from the window's outer size.
int16_t order_key(const MenuRecord& menu, const MenuItemRecord& item, Order order)
{
    const int height = menu.bottom_row - menu.top_row + 1;
    const int width = menu.right_col - menu.left_col + 1;
    return static_cast<int16_t>(order == Order::column ? item.col * height + item.row
                                                       : item.row * width + item.col);
}

// Whether key a lies before key b in the direction of travel.
bool ahead(int a, int b, Direction direction) { return direction == Direction::forward ? a < b : a > b; }

// The item nearest after (or before) `from` in the order, selectable or
// not; of equal keys the newer, met first. Null when there is none.
MenuItemRecord* nearest(const MenuRecord& menu, const MenuItemRecord& from, Order order, Direction direction)
{
    const int16_t start = order_key(menu, from, order);
    MenuItemRecord* best = nullptr;
    int16_t best_key = 0;
    for (MenuItemRecord* item = menu.items; item; item = item->older) {
        const int16_t key = order_key(menu, *item, order);
        if (ahead(start, key, direction) && (!best || ahead(key, best_key, direction))) {
            best = item;
            best_key = key;
        }
    }
    return best;
}

// Top-left item going forward (smallest row, then column), bottom-right
// going backward; of two at the same place the newer.
MenuItemRecord* corner(const MenuRecord& menu, Direction direction)
{
    MenuItemRecord* best = nullptr;
    for (MenuItemRecord* item = menu.items; item; item = item->older) {
        if (!best || ahead(item->row, best->row, direction) ||
            (item->row == best->row && ahead(item->col, best->col, direction))) {
            best = item;
        }
    }
    return best;
}

MenuItemRecord* newest_selectable(const MenuRecord& menu)
{
    for (MenuItemRecord* item = menu.items; item; item = item->older) {
        if (menu_item_selectable(*item)) {
            return item;
        }
    }
    return nullptr;
}

// Moves from `item` along the order past unselectable items. Running off
// the end wraps to the corner in the direction of travel and goes on in row
// order from there. Each stretch between wraps is finite, since keys only
// grow (or shrink); a second wrap would come back to the same corner in the
// same order and go round for ever, so the walk stops there with null. That
// happens only when every item is unselectable, or when the selectable ones
// share their key with others and cannot be reached.
MenuItemRecord* walk(const MenuRecord& menu, MenuItemRecord* item, Order order, Direction direction, bool wrapped)
{
    for (;;) {
        MenuItemRecord* next = nearest(menu, *item, order, direction);
        if (!next) {
            if (wrapped) {
                return nullptr;
            }
            next = corner(menu, direction);
            order = Order::row;
            wrapped = true;
        }
        if (menu_item_selectable(*next)) {
            return next;
        }
        item = next;
    }
}

// A walk that came round without finding a selectable item leaves the bar
// on `start` if it can stay there, or else on some selectable item.
MenuItemRecord* settle(const MenuRecord& menu, MenuItemRecord* found, MenuItemRecord* start)
{
    if (found) {
        return found;
    }
    return start && menu_item_selectable(*start) ? start : newest_selectable(menu);
}

MenuItemRecord* to_corner(Direction direction)
{
    const MenuRecord* menu = window_system.current_menu;
    if (!menu) {
        return nullptr;
    }
    MenuItemRecord* item = corner(*menu, direction);
    if (!item || menu_item_selectable(*item)) {
        return item;
    }
    return settle(*menu, walk(*menu, item, Order::row, direction, true), nullptr);
}

MenuItemRecord* step(MenuItemRecord* start_item, Order order, Direction direction)
{
    const MenuRecord* menu = window_system.current_menu;
    if (!menu || !start_item) {
        return nullptr;
    }
    return settle(*menu, walk(*menu, start_item, order, direction, false), start_item);
}

}  // namespace

MenuItemRecord* menu_first_item() { return to_corner(Direction::forward); }

MenuItemRecord* menu_last_item() { return to_corner(Direction::backward); }

MenuItemRecord* menu_step_down(MenuItemRecord* start_item) { return step(start_item, Order::column, Direction::forward); }

MenuItemRecord* menu_step_up(MenuItemRecord* start_item) { return step(start_item, Order::column, Direction::backward); }

MenuItemRecord* menu_step_right(MenuItemRecord* start_item) { return step(start_item, Order::row, Direction::forward); }

MenuItemRecord* menu_step_left(MenuItemRecord* start_item) { return step(start_item, Order::row, Direction::backward); }
