// The program: start-up, the main menu until the user leaves it, and exit.
#pragma once

// Returns the exit status: 0 after a normal end, 1 when the start-up screen
// copy cannot be made.
int app_main();
