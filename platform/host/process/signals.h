// Giving the terminal back whatever ends the program, and taking it again
// after a stop. An ending signal (one whose default ends the process and
// that comes from outside: SIGTERM, SIGHUP, SIGINT, SIGUSR1, a timer's, a
// limit's, the real-time ones) is only noted and wakes the main loop,
// which gives the terminal back, settles what is on its way to the
// printer and ends with 128 + n. The handlers of a stop and of a fault of
// the program's own (SIGSEGV, SIGSYS, ...) only write() prepared bytes and
// set the prepared modes, which is safe inside a signal handler; the rest
// (a resize, a continue) wakes the main loop through a descriptor. Their
// writes give up on a terminal that takes no output, so that the program
// always gets to its end.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// Everything the handlers need, prepared while the terminal is set up.
struct Handover {
    int in = 0;                 // the terminal's input (its modes are set here)
    int out = 1;                // the terminal's output
    termios original{};         // the modes from before the program started
    termios program{};          // the modes while the program runs
    std::string leave;          // back to the user's screen and cursor
    std::string enter;          // to the program's screen again
    // To the program's screen again for an interpreter that had stopped,
    // cleared, as the interpreter writes.
    std::string to_interpreter;
};

// Installs the handlers with their prepared bytes (copied) and creates the
// wake descriptor. The terminal counts as the program's from now on.
void install_signal_handlers(const Handover& handover);
// The handlers' bytes prepared again (the terminal has another size).
void replace_handover(const Handover& handover);
// Puts back the dispositions from before install_signal_handlers.
void remove_signal_handlers();

// Holds every signal off this thread for its lifetime; threads started
// meanwhile keep them held, so signals always come to the program's own.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

// Readable when a resize or a continue wants the screen shown again.
int wake_fd();
// How many times the wake descriptor has been written: a look that costs
// no system call.
unsigned wake_count();
// Empties the wake descriptor.
void clear_wake_up();
// True once after a continue or a shell: the terminal content is unknown.
bool take_resumed();

// The terminal lent to an interpreter: its original modes, what was typed
// ahead dropped (nothing typed for the menus reaches the interpreter, and
// nothing typed before it comes back as a menu choice), and a stop,
// a continue or an ending signal leaves it to the interpreter (an ending
// signal hangs the interpreter up and takes the user back to the screen
// from before the start). reclaim_terminal takes it back in the program's
// modes, as the foreground, and asks for a full repaint.
void lend_terminal();
void shell_started(pid_t child);
void reclaim_terminal();

// The interpreter has stopped itself (suspend, kill -STOP $$): the
// terminal is given back as on a stop of the program's own, and the
// program stops the same way, so that the user's shell takes over; once
// continued (fg), it takes the terminal again, hands it to the
// interpreter and continues that. Without a shell that could continue the
// program (an orphaned process group), the interpreter is continued at
// once.
void interpreter_stopped(pid_t child);

// Milliseconds on the monotonic clock; safe in a signal handler.
int64_t monotonic_ms();

// The terminal is the user's again: a normal end has given it back.
void terminal_given_back();
// Whether the terminal is still the program's or its interpreter's, to be
// given back at the end; false once it is the user's (an ending that came
// while the program was stopped leaves it so).
bool terminal_still_held();

// The ending signal that has come, 0 while none has.
int ending_signal();
// Why the program ends, in the user's words ("Ctrl-C" for the key at the
// exit wait, "a hang-up", "SIGTERM", "SIGINT" sent by kill); null while no
// ending signal has come.
const char* ending_reason();
// The terminal has gone away without a hang-up reaching the program: an
// ending as a hang-up is.
void note_hang_up();
// For the rest of the run, the terminal given back: ending signals are
// noted as before (a second one ends at once), and SIGPIPE stays ignored,
// so that a standard error without a reader cannot end the wait for the
// printer.
void note_endings_to_the_end();

// Ctrl-Z: the program's process group stops as the terminal's key would
// stop it, the terminal given back first and taken again once continued
// (at once where no shell controls the group).
void stop_as_on_ctrl_z();

// Writes to the terminal's output as the handlers do, giving up when it
// takes nothing for a short while, so that an end on a terminal that takes
// no output still ends; true when everything went.
bool write_within_bound(int out, std::string_view bytes);

}  // namespace host
