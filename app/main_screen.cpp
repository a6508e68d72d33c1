#include "app/main_screen.h"

#include "app/app.h"
#include "app/menu_tree.h"
#include "platform/pc.h"
#include "screen/error_popup.h"
#include "screen/video.h"
#include "screen/window_output.h"

const char* const APP_CREDIT_CAPTION = "Written by the Quorvelle developers - for Epson LQ printers";

namespace {

constexpr int PAPER_ATTR = 0x70;
constexpr int TITLE_BORDER_ATTR = 0x1E;
constexpr int TITLE_ATTR = 0x1F;
constexpr int SUBTITLE_ATTR = 0x9E;
constexpr int SHADOW_ATTR = 0x08;
constexpr int PAPER_LINES = 25;
constexpr const char* TRACTOR_FEED_LINE =
    " o|                                                                 |o\n";

// A title box: double vertical and single horizontal border, with a shadow.
// The shadow and the text go only into a box that did open; otherwise they
// would land on whatever window lies below.
WindowHandle open_title_box(int top, int bottom)
{
    const WindowHandle handle = win_open(top, 20, bottom, 60, 2, TITLE_BORDER_ATTR, TITLE_ATTR);
    if (handle == 0) {
        win_error_popup("Could not open window");
        return 0;
    }
    win_shadow(SHADOW_ATTR);
    return handle;
}

}  // namespace

void app_open_paper()
{
    if (win_open(0, 5, 25, 75, BOX_BORDERLESS, PAPER_ATTR, PAPER_ATTR) == 0) {
        win_error_popup(" Could Not Open Window ");
        return;
    }
    for (int line = 0; line < PAPER_LINES; ++line) {
        win_write_string(TRACTOR_FEED_LINE);
    }
    win_write_centered(24, PAPER_ATTR, APP_CREDIT_CAPTION);
}

void app_open_title()
{
    if (open_title_box(1, 4) != 0) {
        win_write_centered(0, TITLE_ATTR, "Quorvelle");
        win_write_centered(1, SUBTITLE_ATTR, "Rovivu Zuvirav Aravav");
    }
}

void app_menu_shadow() { win_shadow(SHADOW_ATTR); }

WindowHandle app_open_submenu_cover()
{
    const WindowHandle handle = win_open(8, 30, 22, 52, BOX_BORDERLESS, PAPER_ATTR, PAPER_ATTR);
    if (handle == 0) {
        win_error_popup(" Could Not Open Window ");
    }
    return handle;
}

WindowHandle app_open_submenu_title() { return open_title_box(7, 9); }

int app_main()
{
    vid_init();
    int row = 0;
    int col = 0;
    vid_get_cursor(&row, &col);
    // Taken as the original does; the windows closing at the end are what
    // put the screen back.
    ScreenBuffer* startup_copy = vid_save_screen();
    if (!startup_copy) {
        return EXIT_NO_SCREEN_COPY;
    }
    vid_hide_cursor();
    app_open_paper();
    app_open_title();
    app_main_menu();
    win_close_all();
    vid_set_cursor(row, col);
    vid_show_cursor();
    pc::heap_free(startup_copy);
    return 0;
}
