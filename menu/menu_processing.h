// Running a menu: its window opens, the bar moves with the keys, selection
// characters and Enter choose items, and Esc leaves. Re-entered when an
// item's action defines and runs a menu of its own.
#pragma once

#include "menu/menu_definition.h"

// Runs current_menu. -1 on Esc or failure (the reason in last_error), or
// the tag of a chosen item that has no action.
int menu_run();
// Closes the window of the menu being run and frees the menu.
void menu_close();
// Calls an on_open or action routine; current_menu is the same afterwards.
void menu_call_routine(MenuRoutine routine);
// Drops the newest menu when it is not running: one whose window was
// refused, or whose definition could not be finished (an open definition
// ends with it). The next older menu becomes current. WERR_NOMENU, and
// nothing changes, when there is no menu or the newest one is running.
int menu_discard();
