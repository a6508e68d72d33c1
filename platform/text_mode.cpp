/*
 * Keeps a text screen as pairs of character and attribute bytes, row after row, and carries out
 * the cursor, scroll and teletype services on it. Scrolling and teletype output both write through
 * put, and teletype scrolls when the cursor has run off the last row. Cell access checks no
 * bounds, so coordinates must lie inside the store.
 */
#include "platform/text_mode.h"

#include <algorithm>

namespace pc {

TextMode::TextMode(int rows, int cols)
    : rows_(rows), cols_(cols), store_(static_cast<std::size_t>((rows + 1) * cols * 2), 0)
{
    for (std::size_t i = 0; i < store_.size(); i += 2) {
        store_[i] = ' ';
        store_[i + 1] = 0x07;
    }
}

uint8_t TextMode::char_at(int row, int col) const
{
    return store_[static_cast<std::size_t>((row * cols_ + col) * 2)];
}

uint8_t TextMode::attr_at(int row, int col) const
{
    return store_[static_cast<std::size_t>((row * cols_ + col) * 2 + 1)];
}

void TextMode::put(int row, int col, uint8_t ch, uint8_t attr)
{
    const auto at = static_cast<std::size_t>((row * cols_ + col) * 2);
    store_[at] = ch;
    store_[at + 1] = attr;
}

void TextMode::scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right)
{
    // Clamping to the visible rows keeps the hidden row out of every scroll.
    bottom = std::min(bottom, rows_ - 1);
    right = std::min(right, cols_ - 1);
    if (top < 0 || left < 0 || top > bottom || left > right) {
        return;
    }
    const int height = bottom - top + 1;
    if (lines <= 0 || lines > height) {
        lines = height;
    }
    // Top to bottom, so that a row is read before it is overwritten: with lines = 1, row 0 takes
    // row 1 before row 1 takes row 2.
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            if (r + lines <= bottom) {
                put(r, c, char_at(r + lines, c), attr_at(r + lines, c));
            } else {
                put(r, c, ' ', attr);
            }
        }
    }
}

bool TextMode::video_service(Regs& regs)
{
    switch (regs.ah()) {
    case 0x01:
        cursor_start = regs.ch();
        cursor_end = regs.cl();
        return true;
    case 0x02:
        // Stored unchecked; teletype tests the position before it writes a cell.
        cursor_row = regs.dh();
        cursor_col = regs.dl();
        return true;
    case 0x03:
        regs.set_dh(static_cast<uint8_t>(cursor_row));
        regs.set_dl(static_cast<uint8_t>(cursor_col));
        regs.set_ch(cursor_start);
        regs.set_cl(cursor_end);
        return true;
    case 0x06:
        scroll_up(regs.al(), regs.bh(), regs.ch(), regs.cl(), regs.dh(), regs.dl());
        return true;
    default:
        return false;
    }
}

void TextMode::teletype(uint8_t ch)
{
    switch (ch) {
    case 0x07:
        return;
    case 0x08:
        cursor_col = std::max(0, cursor_col - 1);
        return;
    case 0x0D:
        cursor_col = 0;
        return;
    case 0x0A:
        ++cursor_row;
        // Leaves the switch instead of returning, as the new row may need the scroll below.
        break;
    default:
        if (cursor_row < rows_ && cursor_col < cols_) {
            put(cursor_row, cursor_col, ch, attr_at(cursor_row, cursor_col));
        }
        if (++cursor_col >= cols_) {
            cursor_col = 0;
            ++cursor_row;
        }
        break;
    }
    if (cursor_row >= rows_) {
        // The freed row takes the attribute of the last row's first cell, read before the scroll
        // moves it.
        scroll_up(1, attr_at(rows_ - 1, 0), 0, 0, rows_ - 1, cols_ - 1);
        cursor_row = rows_ - 1;
    }
}

}  // namespace pc
