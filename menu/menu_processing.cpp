#include "menu/menu_processing.h"

#include <optional>

#include "input/keyboard.h"
#include "menu/menu_drawing.h"

namespace {

int fail(int code)
{
    win_set_error(code);
    return -1;
}

// The runs under way, innermost first: one frame in each run of menu_run,
// so that menu_discard can tell which menus it must leave alone.
struct RunFrame {
    const MenuRecord* menu;
    const RunFrame* outer;
};
const RunFrame* runs_under_way = nullptr;

class RunInProgress {
public:
    explicit RunInProgress(const MenuRecord& menu) : frame_{&menu, runs_under_way} { runs_under_way = &frame_; }
    ~RunInProgress() { runs_under_way = frame_.outer; }
    RunInProgress(const RunInProgress&) = delete;
    RunInProgress& operator=(const RunInProgress&) = delete;

private:
    RunFrame frame_;
};

bool is_running(const MenuRecord& menu)
{
    for (const RunFrame* frame = runs_under_way; frame; frame = frame->outer) {
        if (frame->menu == &menu) {
            return true;
        }
    }
    return false;
}

// The keys that move the bar, and the menu type bit each needs.
struct BarMove {
    KeyCode key;
    uint8_t menu_type;  // 0: every type
    MenuItemRecord* (*target)(MenuItemRecord* from);
};

MenuItemRecord* home(MenuItemRecord*) { return menu_first_item(); }
MenuItemRecord* end(MenuItemRecord*) { return menu_last_item(); }

constexpr BarMove BAR_MOVES[] = {
    {KEY_HOME, 0, home},
    {KEY_END, 0, end},
    {KEY_UP, MENU_VERTICAL, menu_step_up},
    {KEY_DOWN, MENU_VERTICAL, menu_step_down},
    {KEY_LEFT, MENU_HORIZONTAL, menu_step_left},
    {KEY_RIGHT, MENU_HORIZONTAL, menu_step_right},
};

const BarMove* bar_move_for(KeyCode key)
{
    for (const BarMove& move : BAR_MOVES) {
        if (move.key == key) {
            return &move;
        }
    }
    return nullptr;
}

MenuItemRecord* move_bar(MenuItemRecord* from, MenuItemRecord* to)
{
    menu_draw_item(from, 0);
    menu_draw_item(to, 1);
    return to;
}

void draw_items_oldest_first(const MenuRecord& menu)
{
    MenuItemRecord* item = menu.items;
    while (item && item->older) {
        item = item->older;
    }
    for (; item; item = item->newer) {
        menu_draw_item(item, 0);
    }
}

uint8_t upper(uint8_t ch) { return ch >= 'a' && ch <= 'z' ? static_cast<uint8_t>(ch - 'a' + 'A') : ch; }

// The newest selectable item whose selection character is the key's
// character, letters in either case; null if none or the key has no
// character (function keys, Alt combinations, Ctrl-Break).
MenuItemRecord* item_for_key(const MenuRecord& menu, KeyCode key)
{
    const auto ch = static_cast<uint8_t>(key & 0xFF);
    if (ch == 0) {
        return nullptr;
    }
    for (MenuItemRecord* item = menu.items; item; item = item->older) {
        if (menu_item_selectable(*item) && upper(item->select_char) == upper(ch)) {
            return item;
        }
    }
    return nullptr;
}

// The next key, read with the cursor on the item under the bar: hidden, it
// still shows a screen reader or braille display which item that is. What
// follows the key (an action's pop-up, the dialogs) finds the cursor as it
// was.
KeyCode key_at_bar(const MenuItemRecord& bar)
{
    int row = 0;
    int col = 0;
    vid_get_cursor(&row, &col);
    menu_point_at_item(&bar);
    const KeyCode key = kbd_get_key();
    vid_set_cursor(row, col);
    return key;
}

// Runs the item's action with the menu still open; an item without one
// ends the run with its tag.
std::optional<int> choose(MenuItemRecord& item)
{
    menu_draw_item(&item, 1);
    if (item.action) {
        menu_call_routine(item.action);
        return std::nullopt;
    }
    const int tag = item.tag;
    menu_close();
    win_set_error(WERR_NONE);
    return tag;
}

}  // namespace

int menu_run()
{
    WindowSystem& ws = window_system;
    // A menu runs once: one already running (an action that runs without
    // defining a menu of its own) would be freed under its own run.
    if (!ws.current_menu || is_running(*ws.current_menu)) {
        return fail(WERR_NOMENU);
    }
    if (ws.definition_depth != 0 || ws.item_depth != 0) {
        return fail(WERR_MENUOPEN);
    }
    MenuRecord& menu = *ws.current_menu;
    // A refused window leaves the menu defined, and win_open's reason.
    if (win_open(menu.top_row, menu.left_col, menu.bottom_row, menu.right_col, menu.box_type, menu.border_attr,
                 menu.window_attr) == 0) {
        return -1;
    }
    const RunInProgress run(menu);
    if (menu.on_open) {
        menu_call_routine(menu.on_open);
    }
    draw_items_oldest_first(menu);

    MenuItemRecord* const first = menu_first_item();
    if (!first) {
        menu_close();
        return fail(WERR_NOITEMS);
    }
    MenuItemRecord* bar = menu_find_item_in(menu, menu.initial_tag);
    if (!bar || !menu_item_selectable(*bar)) {
        bar = first;
    }
    menu_draw_item(bar, 1);

    for (;;) {
        menu.current = bar;
        const KeyCode key = key_at_bar(*bar);
        if (key == KEY_ESC) {
            menu_draw_item(bar, 0);
            menu_close();
            return fail(WERR_ESCAPE);
        }
        MenuItemRecord* chosen = nullptr;
        if (key == KEY_ENTER) {
            chosen = bar;
        } else if (const BarMove* move = bar_move_for(key)) {
            if (move->menu_type == 0 || (menu.menu_type & move->menu_type) != 0) {
                bar = move_bar(bar, move->target(bar));
            }
        } else if (MenuItemRecord* picked = item_for_key(menu, key)) {
            bar = move_bar(bar, picked);
            menu.current = bar;
            chosen = bar;
        }
        if (chosen) {
            if (const std::optional<int> tag = choose(*chosen)) {
                return *tag;
            }
        }
    }
}

void menu_close()
{
    WindowSystem& ws = window_system;
    MenuRecord* const menu = ws.current_menu;
    if (!menu) {
        return;
    }
    win_close();
    // Menus that this menu's actions defined but never ran (their window
    // was refused) are still above it on the stack; they go with it, as
    // nothing can run them any more.
    MenuRecord* const below = menu->older;
    for (MenuRecord* m = ws.menu_stack; m != below;) {
        MenuRecord* const older = m->older;
        menu_free(m);
        m = older;
    }
    ws.menu_stack = below;
    if (below) {
        below->newer = nullptr;
    }
    ws.current_menu = below;
}

void menu_call_routine(MenuRoutine routine)
{
    MenuRecord* const saved = window_system.current_menu;
    routine();
    window_system.current_menu = saved;
}

int menu_discard()
{
    WindowSystem& ws = window_system;
    MenuRecord* const menu = ws.menu_stack;
    if (!menu || is_running(*menu)) {
        return win_set_error(WERR_NOMENU);
    }
    ws.menu_stack = ws.current_menu = menu->older;
    if (menu->older) {
        menu->older->newer = nullptr;
    }
    menu_free(menu);
    // Definitions do not nest, so an open one was the newest menu's.
    ws.definition_depth = ws.item_depth = 0;
    return win_set_error(WERR_NONE);
}
