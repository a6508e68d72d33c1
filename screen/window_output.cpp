#include "screen/window_output.h"

#include <cstdint>
#include <cstring>

#include "platform/pc.h"
#include "screen/window.h"

namespace {

constexpr uint8_t CH_BELL = 0x07;
constexpr uint8_t CH_BACKSPACE = 0x08;
constexpr uint8_t CH_TAB = 0x09;
constexpr uint8_t CH_NEW_LINE = 0x0A;
constexpr uint8_t CH_RETURN = 0x0D;

bool has_cells(const WindowInterior& in) { return in.top <= in.bottom && in.left <= in.right; }

// INT 10h function 06h, one line up; the freed bottom row is blanked in
// the interior attribute, whatever the text attribute is.
void scroll_up(const WindowRecord& w)
{
    const WindowInterior in = win_interior(w);
    if (!has_cells(in)) {
        return;
    }
    pc::Regs regs;
    regs.ax = 0x0601;
    regs.set_bh(w.window_attr);
    regs.set_ch(static_cast<uint8_t>(in.top));
    regs.set_cl(static_cast<uint8_t>(in.left));
    regs.set_dh(static_cast<uint8_t>(in.bottom));
    regs.set_dl(static_cast<uint8_t>(in.right));
    pc::int86(0x10, regs);
}

// One character at the window cursor by the rules of cursor output. The
// window cursor follows; the screen cursor is left to the caller. Wrap and
// scroll run after every character, so the cursor never leaves the
// interior. A window without interior cells takes no text.
void put_char(WindowRecord& w, uint8_t ch)
{
    if (ch == CH_BELL) {
        win_beep();
        return;
    }
    const WindowInterior in = win_interior(w);
    if (!has_cells(in)) {
        return;
    }
    int row = w.cursor_row;
    int col = w.cursor_col;
    switch (ch) {
    case CH_BACKSPACE:
        if (col == in.left) {
            col = in.right;
            if (row - 1 >= in.top) {
                --row;
            }
        } else {
            --col;
        }
        break;
    case CH_TAB:
        col = in.left + win_next_tab_stop(col - in.left, window_system.tab_width);
        break;
    case CH_NEW_LINE:
        ++row;
        col = in.left;
        break;
    case CH_RETURN:
        col = in.left;
        break;
    default:
        vid_put_cell(row, col, w.text_attr, ch);
        ++col;
        break;
    }
    if (col > in.right) {
        col = in.left;
        ++row;
    }
    if (row > in.bottom) {
        scroll_up(w);
        row = in.bottom;
    }
    w.cursor_row = static_cast<uint8_t>(row);
    w.cursor_col = static_cast<uint8_t>(col);
}

}  // namespace

int win_write_char(int ch)
{
    WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    put_char(*w, static_cast<uint8_t>(ch));
    vid_set_cursor(w->cursor_row, w->cursor_col);
    return win_set_error(WERR_NONE);
}

int win_write_string(const char* text)
{
    WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    for (const char* p = text ? text : ""; *p; ++p) {
        put_char(*w, static_cast<uint8_t>(*p));
    }
    vid_set_cursor(w->cursor_row, w->cursor_col);
    return win_set_error(WERR_NONE);
}

int win_write_char_at(int row, int col, int attr, int ch)
{
    const WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    if (win_check_coords(row, col)) {
        return win_set_error(WERR_COORD);
    }
    const WindowInterior in = win_interior(*w);
    vid_put_cell(in.top + row, in.left + col, attr, ch);
    return win_set_error(WERR_NONE);
}

int win_write_centered(int row, int attr, const char* text)
{
    const WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    if (win_check_coords(row, 0)) {
        return win_set_error(WERR_COORD);
    }
    const WindowInterior in = win_interior(*w);
    const int width = in.right - in.left + 1;
    const char* shown = text ? text : "";
    const std::size_t len = std::strlen(shown);
    if (len > static_cast<std::size_t>(width)) {
        return win_set_error(WERR_STRLEN);
    }
    const int n = static_cast<int>(len);
    const int mapped = vid_map_attr(attr);
    // Cell by cell and stopping at the screen's right edge: a window that
    // reaches past it must not have its text wrap onto the next row.
    for (int i = 0, col = in.left + width / 2 - n / 2; i < n && col < video_info.cols; ++i, ++col) {
        vid_put_cell(in.top + row, col, mapped, static_cast<uint8_t>(shown[i]));
    }
    return win_set_error(WERR_NONE);
}

int win_set_text_attr(int attr)
{
    WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    w->text_attr = static_cast<uint8_t>(vid_map_attr(attr));
    return win_set_error(WERR_NONE);
}

int win_set_cursor(int row, int col)
{
    WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    if (win_check_coords(row, col)) {
        return win_set_error(WERR_COORD);
    }
    const WindowInterior in = win_interior(*w);
    w->cursor_row = static_cast<uint8_t>(in.top + row);
    w->cursor_col = static_cast<uint8_t>(in.left + col);
    vid_set_cursor(w->cursor_row, w->cursor_col);
    return win_set_error(WERR_NONE);
}

int win_scroll_text()
{
    const WindowRecord* w = window_system.active;
    if (!w) {
        return win_set_error(WERR_NOACTIVE);
    }
    scroll_up(*w);
    return win_set_error(WERR_NONE);
}

// DOS character output (INT 21h function 02h) of the bell character.
void win_beep()
{
    pc::Regs regs;
    regs.set_ah(0x02);
    regs.set_dl(CH_BELL);
    pc::int86(0x21, regs);
}

// A width below 1 has no tab stops; the cursor then moves one column on.
int win_next_tab_stop(int col, int width)
{
    const long long step = width < 1 ? 1 : width;
    const long long next = col + step;
    return static_cast<int>(next - next % step);
}
