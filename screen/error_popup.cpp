#include "screen/error_popup.h"

#include <cstring>

#include "input/keyboard.h"
#include "screen/video.h"
#include "screen/window.h"
#include "screen/window_output.h"

namespace {

constexpr const char* ERROR_TITLE = "[ Error ]";
constexpr int LAST_ROW_BELOW_CURSOR = 20;
constexpr int MONO_BOX_ATTR = 0x07;
constexpr int MONO_TEXT_ATTR = 0x0F;
// The message's first column from the window's left edge: border, blank.
constexpr int MESSAGE_COLUMN = 2;

}  // namespace

int win_error_popup(const char* message)
{
    const char* text = message ? message : "";
    int cursor_row = 0;
    int cursor_col = 0;
    vid_get_cursor(&cursor_row, &cursor_col);

    // One free row between the pop-up and the cursor, below it while there
    // is room, else above it.
    const int top = cursor_row <= LAST_ROW_BELOW_CURSOR ? cursor_row + 2 : cursor_row - 4;
    // The window spans w + 1 columns: border, blank, message, blank, border.
    const long long w = static_cast<long long>(std::strlen(text)) + 3;
    const long long cols = video_info.cols;
    const long long left = cursor_col + w < cols ? cursor_col : cols - 1 - w;
    if (left < 0) {
        return win_set_error(WERR_STRLEN);
    }

    if (video_info.mono) {
        window_system.errbox_attr = MONO_BOX_ATTR;
        window_system.errbox_text_attr = MONO_TEXT_ATTR;
    }
    const int box_attr = window_system.errbox_attr;
    if (!win_open(top, static_cast<int>(left), top + 2, static_cast<int>(left + w), 0, box_attr, box_attr)) {
        return window_system.last_error;
    }
    win_title(ERROR_TITLE, TITLE_CENTER, box_attr);
    win_set_text_attr(window_system.errbox_text_attr);
    win_write_char(' ');
    win_write_string(text);
    win_beep();
    // While the pop-up waits, the cursor (hidden or not) is on the message's
    // first character, where a screen reader or braille display looks.
    vid_set_cursor(top + 1, static_cast<int>(left) + MESSAGE_COLUMN);
    kbd_flush_and_wait();
    win_close();
    vid_set_cursor(cursor_row, cursor_col);
    return win_set_error(WERR_NONE);
}
