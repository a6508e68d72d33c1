// Running the command interpreter the way DOS runs COMMAND: interactively,
// on the program's terminal, with the program waiting until it ends.
#pragma once

#include <sys/types.h>

namespace host {

// What stands for COMSPEC on the host: the variable when it is set, else
// the user's login shell, else /bin/sh. Empty values count as unset.
const char* interpreter_path(const char* comspec, const char* shell);

// What to do when the interpreter stops itself; it must see that the
// interpreter goes on, or the wait would last for ever.
using OnStopped = void (*)(pid_t interpreter);
// The plainest answer: the interpreter is continued at once.
void continue_interpreter(pid_t interpreter);

// Starts the interpreter at path (searched on PATH when it has no slash)
// with no arguments, the default signal dispositions, no descriptors but
// 0, 1 and 2 (standard error the terminal of standard output, wherever
// the caller's own goes), and the terminal as the caller leaves it, and
// waits for it.
// While it runs, SIGINT and SIGQUIT are ignored here, as system() does:
// the user's Ctrl-C and Ctrl-\ are the interpreter's. Returns its exit
// status (128 + n when signal n ended it), or -1 when it cannot be started.
int run_interpreter(const char* path, OnStopped on_stopped = continue_interpreter);

// Marks every descriptor above 2 close-on-exec: at once with close_range,
// or one by one where that fails (a kernel before Linux 5.11). Safe
// between fork and exec. The close_range to use is a parameter so that
// the fallback can be tried where the kernel has it.
using CloseRange = int (*)(unsigned first, unsigned last, int flags);
void mark_close_on_exec_above_standard(CloseRange close_range);

}  // namespace host
