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

// A terminal whose sequences start with CSI takes the DEC private modes
// and the character set designations of the VT100 family.
bool csi_terminal(const TermInfo& info) { return info.cup.starts_with("\x1b["); }

// A mode the entry does not name is set all the same on such a terminal
// (an emulator that runs as a vt100 has an insert mode); one that lacks it
// ignores a mode it does not know.
std::string standard_or(const TermInfo& info, const std::string& named, const char* standard)
{
    return named.empty() && csi_terminal(info) ? standard : named;
}

// An ending signal stops the writing: the program is on its way to give
// the terminal back, which must not wait on a terminal that takes nothing.
void write_all(std::string_view bytes)
{
    while (!bytes.empty() && ending_signal() == 0) {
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

std::string drawing_modes(const TermInfo& info, int rows)
{
    std::string modes;
    // Origin mode goes with the scroll region and is turned off first: a
    // new region puts the cursor at the origin.
    if (!info.csr.empty() && csi_terminal(info)) {
        modes += "\x1b[?6l";
    }
    modes += with_params(info.csr, 0, rows - 1) + standard_or(info, info.rmir, "\x1b[4l") +
             (info.am ? standard_or(info, info.smam, "\x1b[?7h") : standard_or(info, info.rmam, "\x1b[?7l"));
    // The writer's text goes in the normal set, as the first set (G0) is
    // ASCII and shifted in; line drawing is the entry's smacs away.
    modes += info.enacs + info.rmacs;
    if (!info.smacs.empty() && csi_terminal(info)) {
        for (const char* part : {"\x1b(B", "\x0f"}) {
            if ((info.enacs + info.rmacs).find(part) == std::string::npos) {
                modes += part;
            }
        }
    }
    return modes;
}

Handover prepared_handover(const TermInfo& info, bool colour, int rows)
{
    const bool alternate = !info.smcup.empty();
    const std::string screen = (alternate ? info.sc + info.smcup : "") + drawing_modes(info, rows);
    // Without an alternate screen, as ncurses programs and whiptail leave
    // such terminals. With one, what an interpreter wrote on the user's
    // screen once a pager of its had left the alternate one (its last
    // prompt) lies from the user's cursor down, where the user's own
    // screen holds nothing: it is erased.
    const std::string back =
        alternate ? info.rmcup + info.rc + info.ed : with_params(info.cup, rows - 1, 0) + info.el;
    Handover handover;
    handover.enter = screen + info.paste_on;
    handover.leave = info.sgr0 + (colour ? info.op : "") + info.cnorm + back + info.paste_off;
    handover.to_interpreter = screen + info.clear + info.cnorm + info.paste_off;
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

    const auto [rows, cols] = terminal->kernel_size();
    Handover& handover = terminal->handover_;
    handover = prepared_handover(info, terminal->colour(), rows);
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
    terminal->writer_->set_size(rows, cols);
    terminal->presenter_ = std::make_unique<Presenter>(*terminal->writer_);
    terminal->open_ = true;
    return terminal;
}

// The size is the terminal's own, from the kernel: a LINES or COLUMNS left
// in the environment may be stale. Only where the kernel has none does the
// entry's size count, and without either the PC's.
std::pair<int, int> Terminal::kernel_size() const
{
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        return {ws.ws_row, ws.ws_col};
    }
    if (info_.rows > 0 && info_.cols > 0) {
        return {info_.rows, info_.cols};
    }
    return {25, 80};
}

// What the handlers send depends on the number of rows (the scroll region,
// the last row).
void Terminal::refresh_size()
{
    const auto [rows, cols] = kernel_size();
    if (rows != writer_->size().first) {
        Handover resized = prepared_handover(info_, colour(), rows);
        resized.original = handover_.original;
        resized.program = handover_.program;
        handover_ = resized;
        replace_handover(handover_);
    }
    writer_->set_size(rows, cols);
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

// What ran at the prompt may have left the alternate screen (a pager's
// own rmcup, reset) or entered it again (a pager killed): leaving it and
// entering it afresh puts the program on it either way. The cursor saved
// at the start is put back on leaving and saved again on entering, so the
// end still gives back the user's; the drawing modes go first, as a cursor
// put back in origin mode would land inside a scroll region left behind.
std::string alternate_screen_again(const TermInfo& info, int rows)
{
    return info.smcup.empty() ? std::string{} : drawing_modes(info, rows) + info.rmcup + info.smcup;
}

void Terminal::reclaim()
{
    const int rows = writer_->size().first;
    writer_->queue(alternate_screen_again(info_, rows) + drawing_modes(info_, rows) + info_.paste_on);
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
        if (terminal_still_held()) {
            tcflush(STDIN_FILENO, TCIFLUSH);
            // Signals are held here, so the write must not wait for ever.
            write_within_bound(STDOUT_FILENO, handover_.leave);
            tcsetattr(STDIN_FILENO, TCSANOW, &handover_.original);
        }
        terminal_given_back();
        remove_signal_handlers();
    }
    presenter_.reset();
    writer_.reset();
}

Terminal::~Terminal() { close(); }

}  // namespace host
