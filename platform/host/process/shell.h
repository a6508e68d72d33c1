// Running the command interpreter the way DOS runs COMMAND: interactively,
// on the program's terminal, with the program waiting until it ends.
#pragma once

namespace host {

// What stands for COMSPEC on the host: the variable when it is set, else
// the user's login shell, else /bin/sh. Empty values count as unset.
const char* interpreter_path(const char* comspec, const char* shell);

// Starts the interpreter at path (searched on PATH when it has no slash)
// with no arguments, the default signal dispositions, no descriptors but
// 0, 1 and 2, and the terminal as the caller leaves it, and waits for it; while it runs, SIGINT and SIGQUIT
// are ignored here, as system() does. Returns its exit status (128 + n when
// signal n ended it), or -1 when it cannot be started.
int run_interpreter(const char* path);

}  // namespace host
