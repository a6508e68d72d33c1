#include "platform/host/printing_at_exit.h"

#include <unistd.h>

#include <string>

#include "platform/host/process/signals.h"

namespace host {

namespace {

// One line for standard error, given up on when it takes nothing for a
// moment: the wait for the printer goes on regardless.
void say(const std::string& line) { write_within_bound(STDERR_FILENO, line + "\n"); }

}  // namespace

int finish_printing(PrinterPort& port, int status)
{
    note_endings_to_the_end();
    if (const std::string cause = port.not_ready_cause(); !cause.empty()) {
        say("quorvelle: the printer was not ready: " + cause);
    }
    port.finish(say, [] { return ending_reason(); });
    const int ending = ending_signal();
    return ending != 0 ? 128 + ending : status;
}

}  // namespace host
