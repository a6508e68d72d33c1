/*
 * Keeps the open windows on a linked stack and lets the window operations act on the active one at
 * its top. win_open saves the cells it will cover, links the new record and draws it; win_close
 * takes back the shadow, restores the saved cells and returns to the window below. Because a saved
 * region holds the screen as it was at opening, windows must come off in reverse order. The
 * operations leave their result in last_error, while the coordinate checks do not touch it.
 */
#include "screen/window.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/pc.h"

WindowSystem window_system;

namespace {

// The rectangle and cursor fields of a record are 8 bits wide.
constexpr int RECORD_COORD_MAX = 255;

struct Rect {
    int top, left, bottom, right;
};

bool fits_record(const Rect& r)
{
    return r.top >= 0 && r.left >= 0 && r.bottom <= RECORD_COORD_MAX && r.right <= RECORD_COORD_MAX;
}

// The part of a rectangle that lies in the store: the visible rows, the
// invisible row below them and the screen's columns. Cells further out are
// never written, so nothing of them needs keeping.
Rect clip_to_store(Rect r)
{
    r.top = std::max(r.top, 0);
    r.left = std::max(r.left, 0);
    r.bottom = std::min(r.bottom, static_cast<int>(video_info.rows));
    r.right = std::min(r.right, video_info.cols - 1);
    if (r.bottom < r.top || r.right < r.left) {
        // These bounds give width and height 0, so win_save_region copies nothing.
        return {0, 0, -1, -1};
    }
    return r;
}

// Must equal the number of visits for_each_shadow_cell makes. A window on rows 5 to 9 and columns
// 10 to 29 needs 2 * 4 + 20 = 28 cells.
std::size_t shadow_cell_count(const WindowRecord& w)
{
    return static_cast<std::size_t>(2 * (w.bottom - w.top) + (w.right - w.left + 1));
}

// Visits the cells under a window's shadow in the order of its buffer: the
// two columns right of the window row by row, then the row below it.
template <class Visit>
void for_each_shadow_cell(const WindowRecord& w, Visit visit)
{
    std::size_t index = 0;
    for (int row = w.top + 1; row <= w.bottom; ++row) {
        for (int col = w.right + 1; col <= w.right + 2; ++col) {
            visit(index++, row, col);
        }
    }
    for (int col = w.left + 2; col <= w.right + 2; ++col) {
        visit(index++, w.bottom + 1, col);
    }
}

// Does nothing on a window without a shadow; clearing the pointer lets win_shadow add a new one
// later.
void remove_shadow(WindowRecord& w)
{
    if (!w.shadow_buf) {
        return;
    }
    for_each_shadow_cell(w, [&w](std::size_t i, int row, int col) {
        const Cell saved = w.shadow_buf[i];
        vid_put_cell(row, col, saved >> 8, saved & 0xFF);
    });
    pc::heap_free(w.shadow_buf);
    w.shadow_buf = nullptr;
}

// Gives the title's first column. With first 11 and width 20, a title of length 5 starts at 12 on
// the left, at 10 + 11 - 2 = 19 in the centre and at 11 + 14 = 25 on the right, which leaves
// column 30 free. A title that nearly fills the space loses that spare column, and one wider than
// it starts at first.
int title_start(int position, int first, int width, int len)
{
    switch (position) {
    case TITLE_LEFT:
        return len <= width - 3 ? first + 1 : first;
    case TITLE_CENTER:
        return len <= width - 2 ? width / 2 + first - len / 2 : first;
    default: {
        int gap = width - len;
        if (gap > 2) {
            --gap;
        }
        return len <= width ? first + gap : first;
    }
    }
}

// Writes the title on the top border; false when there is no memory for
// the scratch copy.
bool draw_title(const WindowRecord& w, const char* title, int position, int attr)
{
    const int first = w.left + 1;
    const int width = (w.right - 1) - first + 1;
    const int len = static_cast<int>(std::strlen(title));
    const int start = title_start(position, first, width, len);
    auto* scratch = static_cast<char*>(pc::heap_alloc(static_cast<std::size_t>(std::max(width, len)) + 1));
    if (!scratch) {
        return false;
    }
    // Cut to the space between the corners and to the screen row, so that
    // the string write never wraps onto the next row.
    const int on_screen = std::max(video_info.cols - start, 0);
    const int shown = std::min({len, width, on_screen});
    std::memcpy(scratch, title, static_cast<std::size_t>(shown));
    scratch[shown] = '\0';
    vid_put_string(w.top, start, attr, scratch);
    pc::heap_free(scratch);
    return true;
}

}  // namespace

int win_set_error(int code)
{
    window_system.last_error = static_cast<int16_t>(code);
    return code;
}

WindowInterior win_interior(const WindowRecord& w)
{
    return {w.top + w.border, w.left + w.border, w.bottom - w.border, w.right - w.border};
}

// The steps that can fail come before the first link or drawing, so a failed open leaves screen,
// stack and handle count as they were; it returns 0 and last_error tells why.
WindowHandle win_open(int top, int left, int bottom, int right, int box_type, int border_attr, int window_attr)
{
    if (box_type < 0 || box_type > BOX_BORDERLESS) {
        win_set_error(WERR_BOXTYPE);
        return 0;
    }
    const int border = win_border_width(box_type);
    // Both ends belong to the window, so a bordered one needs at least two rows and two columns, a
    // borderless one a single cell.
    if (bottom - border < top || right - border < left || !fits_record({top, left, bottom, right})) {
        win_set_error(WERR_COORD);
        return 0;
    }
    // The attributes are stored already mapped: scrolling in the window output passes window_attr
    // straight to the BIOS, past vid_map_attr.
    border_attr = vid_map_attr(border_attr);
    window_attr = vid_map_attr(window_attr);

    auto* w = pc::heap_new<WindowRecord>();
    if (!w) {
        win_set_error(WERR_ALLOC);
        return 0;
    }
    // Has to happen before vid_box and vid_fill overwrite these cells.
    RegionBuffer* saved = win_save_region(top, left, bottom, right);
    if (!saved) {
        pc::heap_delete(w);
        win_set_error(WERR_ALLOC);
        return 0;
    }

    if (window_system.active) {
        window_system.active->above = w;
    }
    w->below = window_system.active;
    w->above = nullptr;
    window_system.active = w;

    if (border) {
        vid_box(top, left, bottom, right, box_type, border_attr);
    }
    vid_fill(top + border, left + border, bottom - border, right - border, window_system.fill_char, window_attr);

    ++window_system.last_handle;
    w->save_buf = saved;
    w->shadow_buf = nullptr;
    w->title = nullptr;
    w->handle = window_system.last_handle;
    w->top = static_cast<uint8_t>(top);
    w->left = static_cast<uint8_t>(left);
    w->bottom = static_cast<uint8_t>(bottom);
    w->right = static_cast<uint8_t>(right);
    w->box_type = static_cast<uint8_t>(box_type);
    w->window_attr = static_cast<uint8_t>(window_attr);
    w->border_attr = static_cast<uint8_t>(border_attr);
    w->border = static_cast<uint8_t>(border);
    w->text_attr = w->window_attr;
    ++window_system.window_count;

    w->cursor_row = static_cast<uint8_t>(top + border);
    w->cursor_col = static_cast<uint8_t>(left + border);
    vid_set_cursor(w->cursor_row, w->cursor_col);
    win_set_error(WERR_NONE);
    return w->handle;
}

int win_close()
{
    WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    // The shadow lies outside the rectangle in save_buf, so restoring the region alone would leave
    // it on screen. Both buffers are released before the record, which holds the pointers to them.
    remove_shadow(*w);
    win_restore_region(w->save_buf);
    --window_system.window_count;
    window_system.active = w->below;
    pc::heap_delete(w);
    if (WindowRecord* uncovered = window_system.active) {
        // The record it pointed to is gone. The cursor then returns to the position this window
        // last recorded.
        uncovered->above = nullptr;
        vid_set_cursor(uncovered->cursor_row, uncovered->cursor_col);
    }
    return win_set_error(WERR_NONE);
}

int win_close_all()
{
    if (!window_system.active) {
        return win_set_error(WERR_NOACTIVE);
    }
    while (window_system.active) {
        if (const int code = win_close()) {
            return code;
        }
    }
    return win_set_error(WERR_NONE);
}

int win_shadow(int shadow_attr)
{
    WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    // A second pass would save cells that already carry the shadow, so the request is ignored and
    // the earlier attribute stays.
    if (w->shadow_buf) {
        return win_set_error(WERR_NONE);
    }
    auto* buffer = static_cast<Cell*>(pc::heap_alloc(shadow_cell_count(*w) * sizeof(Cell)));
    if (!buffer) {
        return win_set_error(WERR_ALLOC);
    }
    const int attr = vid_map_attr(shadow_attr);
    // The characters stay visible; only their colours change, and a
    // blinking cell keeps blinking.
    for_each_shadow_cell(*w, [buffer, attr](std::size_t i, int row, int col) {
        const Cell under = vid_get_cell(row, col);
        buffer[i] = under;
        // On a colour adapter, shadow 08h over a cell with attribute 9Fh writes 88h.
        vid_put_cell(row, col, attr | ((under >> 8) & 0x80), under & 0xFF);
    });
    w->shadow_buf = buffer;
    w->shadow_attr = static_cast<uint8_t>(attr);
    return win_set_error(WERR_NONE);
}

int win_unshadow()
{
    WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    remove_shadow(*w);
    return win_set_error(WERR_NONE);
}

// Null removes the title. The window keeps just the pointer and does not free the text; without a
// border nothing is drawn.
int win_title(const char* title, int position, int attr)
{
    WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    attr = vid_map_attr(attr);
    // A first title goes on a bare border and needs no redraw; a shorter replacement would leave
    // the ends of the old one visible.
    if (w->border && (!title || w->title)) {
        // Erases the old title.
        vid_box(w->top, w->left, w->bottom, w->right, w->box_type, w->border_attr);
    }
    if (title && w->border && !draw_title(*w, title, position, attr)) {
        return win_set_error(WERR_ALLOC);
    }
    w->title = title;
    return win_set_error(WERR_NONE);
}

// With no window open every position counts as outside.
int win_check_row(int row)
{
    const WindowRecord* w = window_system.active;
    if (!w) {
        return 1;
    }
    const WindowInterior in = win_interior(*w);
    // Rows count from 0 inside the border: a bordered window on rows 5 to 9 has its interior on
    // rows 6 to 8, so 0 to 2 pass. An empty interior gives a limit of -1 and rejects every row.
    return row < 0 || row > in.bottom - in.top ? 1 : 0;
}

int win_check_col(int col)
{
    const WindowRecord* w = window_system.active;
    if (!w) {
        return 1;
    }
    const WindowInterior in = win_interior(*w);
    return col < 0 || col > in.right - in.left ? 1 : 0;
}

int win_check_coords(int row, int col) { return win_check_row(row) || win_check_col(col) ? 1 : 0; }

// Copies a rectangle, both ends included, into a new heap buffer, or returns null when memory runs
// out. The caller passes the buffer to win_restore_region, which frees it.
RegionBuffer* win_save_region(int top, int left, int bottom, int right)
{
    const Rect r = clip_to_store({top, left, bottom, right});
    const int width = r.right - r.left + 1;
    const auto count = static_cast<std::size_t>(r.bottom - r.top + 1) * static_cast<std::size_t>(width);
    // The record declares one cell; an empty region still gets room for it.
    const std::size_t bytes = offsetof(RegionBuffer, cells) + std::max<std::size_t>(count, 1) * sizeof(Cell);
    auto* buffer = static_cast<RegionBuffer*>(pc::heap_alloc(bytes));
    if (!buffer) {
        return nullptr;
    }
    // The clipped bounds are kept, since win_restore_region steps through the cells by the width
    // they give.
    buffer->top = static_cast<int16_t>(r.top);
    buffer->left = static_cast<int16_t>(r.left);
    buffer->bottom = static_cast<int16_t>(r.bottom);
    buffer->right = static_cast<int16_t>(r.right);
    Cell* cells = buffer->cells;
    for (int row = r.top; row <= r.bottom; ++row, cells += width) {
        vid_read_cells(row, r.left, width, cells);
    }
    return buffer;
}

// Null is ignored. Any other buffer is used up by the call and must not be restored twice.
void win_restore_region(RegionBuffer* buffer)
{
    if (!buffer) {
        return;
    }
    const int width = buffer->right - buffer->left + 1;
    const Cell* cells = buffer->cells;
    for (int row = buffer->top; row <= buffer->bottom; ++row, cells += width) {
        vid_write_cells(row, buffer->left, width, cells);
    }
    pc::heap_free(buffer);
}
