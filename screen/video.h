// Direct access to the text screen: adapter detection, cell writes, borders,
// the whole-screen copy, the hardware cursor and the attribute arithmetic.
#pragma once

#include <cstdint>

using TextAttr = uint8_t;
// Character in the low byte, attribute in the high byte; in the store and in
// every buffer a cell is two bytes, character first.
using Cell = uint16_t;
using BoxType = int;
// rows x cols cells in row-major order.
using ScreenBuffer = Cell;

enum AdapterClass : uint8_t {
    ADAPTER_NONE = 0,
    ADAPTER_MDA = 1,
    ADAPTER_EGA_MONO = 2,
    ADAPTER_MCGA_MONO = 3,
    ADAPTER_VGA_MONO = 4,
    ADAPTER_HERCULES = 5,
    ADAPTER_HERCULES_PLUS = 6,
    ADAPTER_HERCULES_INCOLOR = 7,
    ADAPTER_CGA = 8,
    ADAPTER_EGA_COLOR = 9,
    ADAPTER_MCGA_COLOR = 10,
    ADAPTER_VGA_COLOR = 11,
};

struct VideoInfo {
    uint16_t video_seg = 0xB800;
    uint8_t adapter = ADAPTER_NONE;
    uint8_t rows = 25;
    uint8_t cols = 80;
    uint8_t mono = 0;
    uint8_t map_mono = 0;
    uint16_t cursor_start = 6;
    uint16_t cursor_end = 7;
};

extern VideoInfo video_info;

// The 13 border characters of each box type: corners and edges first (the
// ones vid_box draws), then cross and junctions.
enum BoxPart { BOX_TOP_LEFT, BOX_TOP, BOX_TOP_RIGHT, BOX_LEFT, BOX_RIGHT,
               BOX_BOTTOM_LEFT, BOX_BOTTOM, BOX_BOTTOM_RIGHT, BOX_CROSS,
               BOX_JOIN_LEFT, BOX_JOIN_RIGHT, BOX_JOIN_TOP, BOX_JOIN_BOTTOM };
extern const uint8_t BOX_CHARS[6][13];

int vid_init();
int vid_detect_adapter();
int vid_map_attr(int attr);
int vid_reverse_attr(int attr);
void vid_put_cell(int row, int col, int attr, int ch);
// The cell at (row, col); a blank in 07h outside the store.
Cell vid_get_cell(int row, int col);
void vid_put_string(int row, int col, int attr, const char* text);
void vid_fill(int top, int left, int bottom, int right, int ch, int attr);
void vid_box(int top, int left, int bottom, int right, BoxType box_type, int attr);
void vid_clear_screen(int attr);
void vid_set_cursor(int row, int col);
void vid_get_cursor(int* row, int* col);
void vid_get_cursor_shape(int* start, int* end);
void vid_set_cursor_shape(int start, int end);
void vid_hide_cursor();
void vid_show_cursor();
ScreenBuffer* vid_save_screen();
void vid_restore_screen(ScreenBuffer* buffer);
// Copies count cells of one row between the store and a buffer, clipped
// to the store: cells outside it are not written and read as blanks.
void vid_read_cells(int row, int col, int count, Cell* out);
void vid_write_cells(int row, int col, int count, const Cell* cells);
