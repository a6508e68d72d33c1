// The end of a run, after the terminal has been given back: why the
// printer was last not ready, then print jobs of ours still on their way
// waited for up to their deadlines, saying so on standard error, and
// cancelled if they miss. An ending signal, whether it came during the run
// or comes during the wait (Ctrl-C there), cancels them at once and is
// named as their reason. Standard error that takes nothing (a pipe without
// a reader, a terminal gone) never ends the wait early.
#pragma once

#include "platform/host/printer/printer_port.h"

namespace host {

// The exit status to end with: status, or 128 + n once signal n has come.
int finish_printing(PrinterPort& port, int status);

}  // namespace host
