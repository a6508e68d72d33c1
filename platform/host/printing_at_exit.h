// The end of a run, after the terminal has been given back: print jobs of
// ours still on their way are waited for up to their deadlines, saying so
// on standard error, and cancelled if they miss; Ctrl-C (or another ending
// signal) during the wait cancels them at once.
#pragma once

#include "platform/host/printer/printer_port.h"

namespace host {

// The exit status to end with: status, or 128 + n when signal n cut the
// wait short.
int finish_printing(PrinterPort& port, int status);

}  // namespace host
