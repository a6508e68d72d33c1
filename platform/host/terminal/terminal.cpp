#include "platform/host/terminal/terminal.h"

#include <langinfo.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

// ncurses names its terminfo capabilities as macros; keep them out.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

#include <cerrno>
#include <cstdlib>

#include "platform/host/process/quoted_value.h"

namespace host {

namespace {

bool utf8_locale()
{
    const char* codeset = nl_langinfo(CODESET);
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

// The modes the program runs in: every key arrives as it is typed (Ctrl-C,
// Ctrl-Z, Ctrl-\ and Ctrl-S too, and CR as CR), nothing echoes, and a line
// feed moves straight down, as the screen writer's cursor motion expects.
termios program_modes(const termios& original)
{
    termios modes = original;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
    modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONLRET);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

// setupterm answers -1 both without a database and for a name it will not
// look up (one longer than a name can be): a database that has the plainest
// terminal tells the two apart.
bool terminfo_database_found()
{
    int status = 0;
    if (setupterm("dumb", STDOUT_FILENO, &status) != OK) {
        return false;
    }
    del_curterm(cur_term);
    return true;
}

// Checks the terminal type with setupterm (which, given an error pointer,
// reports instead of ending the process); an empty answer means usable.
std::string terminal_type_problem(const char* term)
{
    if (term == nullptr || *term == '\0') {
        return "quorvelle: TERM is not set; set it to the terminal's type (for example TERM=xterm-256color)";
    }
    int status = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &status) != OK) {
        if (status == 1) {
            return "quorvelle: the terminal type " + quoted_value(term) + " is a hardcopy terminal; run it on a screen";
        }
        if (status == -1 && !terminfo_database_found()) {
            return "quorvelle: no terminfo database found; install the terminfo entries (ncurses-base) or set TERMINFO";
        }
        return "quorvelle: the terminal type " + quoted_value(term) +
               " is not known (no terminfo entry); set TERM to a known type or install its terminfo entry";
    }
    const char* cup = tigetstr("cup");
    if (cup == nullptr || cup == reinterpret_cast<const char*>(-1)) {
        del_curterm(cur_term);
        return "quorvelle: the terminal type " + quoted_value(term) +
               " cannot place the cursor; set TERM to the terminal's real type";
    }
    return {};
}

std::string io_problem()
{
    if (!isatty(STDIN_FILENO)) {
        return "quorvelle: standard input is not a terminal; start it in a terminal window, without redirecting its "
               "input";
    }
    if (!isatty(STDOUT_FILENO)) {
        return "quorvelle: standard output is not a terminal; start it in a terminal window, without redirecting its "
               "output";
    }
    return {};
}

// The terminal checked; when it can be used, its terminfo entry is left
// set up for reading its capabilities.
std::string checked_terminal()
{
    std::string problem = io_problem();
    return problem.empty() ? terminal_type_problem(std::getenv("TERM")) : problem;
}

void write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

Handover prepared_handover(const TermInfo& info, bool colour)
{
    // Without an alternate screen the cursor is not saved: the program's
    // picture stays, and the terminal is left below it.
    const bool alternate = !info.smcup.empty();
    Handover handover;
    handover.enter = (alternate ? info.sc + info.smcup : "") + info.enacs + info.paste_on;
    handover.leave = info.sgr0 + (colour ? info.op : "") + info.cnorm + (alternate ? info.rmcup + info.rc : "") +
                     info.paste_off;
    return handover;
}

Capabilities terminal_capabilities(const TermInfo& info, bool unicode, const char* no_color)
{
    Capabilities caps;
    caps.unicode = unicode;
    const bool can_colour = !info.setaf.empty() && !info.setab.empty();
    caps.colours = can_colour ? color_support(info.colors, no_color) : ColorSupport::monochrome;
    caps.direct_colour = info.rgb;
    return caps;
}

std::string Terminal::unusable_reason() { return checked_terminal(); }

std::unique_ptr<Terminal> Terminal::open(std::string& error)
{
    // A check made beforehand has left the entry set up; it is not read twice.
    error = cur_term ? std::string{} : checked_terminal();
    if (!error.empty()) {
        return nullptr;
    }
    std::unique_ptr<Terminal> terminal(new Terminal);
    terminal->info_ = read_terminfo();
    const TermInfo& info = terminal->info_;
    terminal->caps_ = terminal_capabilities(info, utf8_locale(), std::getenv("NO_COLOR"));
    const Capabilities& caps = terminal->caps_;

    Handover& handover = terminal->handover_;
    handover = prepared_handover(info, caps.colours != ColorSupport::monochrome);
    if (tcgetattr(STDIN_FILENO, &handover.original) != 0) {
        error = "quorvelle: cannot read the terminal's modes; start it in a terminal window";
        return nullptr;
    }
    handover.program = program_modes(handover.original);

    {
        const SignalsHeld held;
        install_signal_handlers(handover);
        tcsetattr(STDIN_FILENO, TCSANOW, &handover.program);
        // Signals are held here, so the write must not wait for ever.
        write_within_bound(STDOUT_FILENO, handover.enter);
    }
    terminal->writer_ = std::make_unique<ScreenWriter>(info, caps, write_all);
    terminal->presenter_ = std::make_unique<Presenter>(*terminal->writer_);
    terminal->refresh_size();
    terminal->open_ = true;
    return terminal;
}

// The size is the terminal's own, from the kernel: a LINES or COLUMNS left
// in the environment may be stale. Only where the kernel has none does the
// entry's size count.
void Terminal::refresh_size()
{
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        writer_->set_size(ws.ws_row, ws.ws_col);
    } else if (info_.rows > 0 && info_.cols > 0) {
        writer_->set_size(info_.rows, info_.cols);
    }
}

void Terminal::forget_screen()
{
    writer_->forget();
    presenter_->repaint();
}

void Terminal::lend()
{
    writer_->reset_attributes();
    writer_->queue(info_.paste_off);
    writer_->update();
}

void Terminal::reclaim()
{
    writer_->queue(info_.paste_on);
    forget_screen();
}

void Terminal::close()
{
    if (!open_) {
        return;
    }
    open_ = false;
    {
        const SignalsHeld held;
        tcflush(STDIN_FILENO, TCIFLUSH);
        std::string leave = handover_.leave;
        if (info_.smcup.empty()) {
            const auto [rows, cols] = writer_->size();
            leave += with_params(info_.cup, rows - 1, 0);
        }
        // Signals are held here, so the write must not wait for ever.
        write_within_bound(STDOUT_FILENO, leave);
        tcsetattr(STDIN_FILENO, TCSANOW, &handover_.original);
        terminal_given_back();
        remove_signal_handlers();
    }
    presenter_.reset();
    writer_.reset();
}

Terminal::~Terminal() { close(); }

}  // namespace host
