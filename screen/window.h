// The stack of overlapping windows that save and restore what lies under
// them, with shadows and titles, and the state of the whole window layer.
#pragma once

#include <cstdint>

#include "screen/video.h"

// Handles count up from 1 and are never used twice: 64 bits do not run out
// in the life of any program (a 16-bit count turned negative after 32,767
// opens, and came to 0, the failure value).
using WindowHandle = int64_t;

enum WindowError : int16_t {
    WERR_NONE = 0,
    WERR_ESCAPE = 1,
    WERR_ALLOC = 2,
    WERR_NOACTIVE = 4,
    WERR_COORD = 5,
    WERR_STRLEN = 8,
    WERR_BOXTYPE = 9,
    WERR_NOITEMS = 13,
    WERR_MENUNEST = 14,
    WERR_MENUOPEN = 15,
    WERR_NOMENU = 16,
    WERR_NOBEGIN = 17,
};

// The box type of a window without a border, and a border's width.
inline constexpr int BOX_BORDERLESS = 5;
inline int win_border_width(int box_type) { return box_type == BOX_BORDERLESS ? 0 : 1; }

// Title positions of win_title; any other value means right.
enum TitlePosition { TITLE_LEFT = 1, TITLE_CENTER = 2, TITLE_RIGHT = 3 };

// Four words top, left, bottom, right, then the cells row by row.
struct RegionBuffer {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
    Cell cells[1];
};

struct WindowRecord {
    WindowRecord* below;
    WindowRecord* above;
    RegionBuffer* save_buf;
    Cell* shadow_buf;
    const char* title;
    WindowHandle handle;
    uint8_t top, left, bottom, right;
    uint8_t box_type;
    uint8_t window_attr;
    uint8_t border_attr;
    uint8_t border;
    uint8_t cursor_row, cursor_col;
    uint8_t text_attr;
    uint8_t shadow_attr;
};

struct MenuRecord;

struct WindowSystem {
    WindowRecord* active = nullptr;
    MenuRecord* menu_stack = nullptr;
    MenuRecord* current_menu = nullptr;
    WindowHandle last_handle = 0;
    int16_t last_error = 0;
    int16_t window_count = 0;
    int16_t definition_depth = 0;
    int16_t item_depth = 0;
    uint8_t tab_width = 8;
    uint8_t fill_char = 0x20;
    int16_t errbox_attr = 0x4F;
    int16_t errbox_text_attr = 0x4E;
};

extern WindowSystem window_system;

WindowHandle win_open(int top, int left, int bottom, int right, int box_type, int border_attr, int window_attr);
int win_close();
int win_close_all();
int win_shadow(int shadow_attr);
int win_unshadow();
int win_title(const char* title, int position, int attr);
int win_check_row(int row);
int win_check_col(int col);
int win_check_coords(int row, int col);
RegionBuffer* win_save_region(int top, int left, int bottom, int right);
void win_restore_region(RegionBuffer* buffer);

// Leaves code in last_error and returns it.
int win_set_error(int code);

// A window's interior in screen coordinates: the rectangle inside its
// border. Empty (bottom < top or right < left) for a bordered window two
// rows high or two columns wide.
struct WindowInterior {
    int top, left, bottom, right;
};
WindowInterior win_interior(const WindowRecord& window);
