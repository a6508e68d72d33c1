// The scenery every menu is shown on: the tractor-feed paper strip, the
// title box, the menu shadow, and the two windows around each submenu.
#pragma once

#include "screen/window.h"

inline constexpr int EXIT_NO_SCREEN_COPY = 1;

// The caption on the paper strip's last row. Centred there, a caption of
// up to 65 characters leaves the strip's " o|" and "|o" edges visible.
extern const char* const APP_CREDIT_CAPTION;

void app_open_paper();
void app_open_title();
void app_menu_shadow();
// Each returns the window's handle, or 0 when it could not be opened (the
// user has been told); the caller closes only what was opened.
WindowHandle app_open_submenu_cover();
WindowHandle app_open_submenu_title();
