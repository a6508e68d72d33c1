// Leaving the menus for a command prompt and coming back to the same screen.
#pragma once

inline constexpr const char* DOS_SHELL_BANNER = "Quorvelle Dos shell               Type EXIT to return....\n";

void app_dos_shell();
