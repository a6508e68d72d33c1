// Text output into the active window: a cursor that wraps and scrolls,
// control characters, positioned and centred writes.
#pragma once

int win_write_char(int ch);
int win_write_string(const char* text);
int win_write_char_at(int row, int col, int attr, int ch);
int win_write_centered(int row, int attr, const char* text);
int win_set_text_attr(int attr);
int win_set_cursor(int row, int col);
int win_scroll_text();
void win_beep();
int win_next_tab_stop(int col, int width);
