// The program's life on the host: the terminal and the settings checked,
// the PC set up around the terminal, the program run, the terminal given
// back, and the exit status (the program's own, 2 for a terminal or a
// setting that cannot be used, 128 + n after signal n).
#pragma once

int host_run(int (*program)());
