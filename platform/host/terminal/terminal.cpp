#include "platform/host/terminal/terminal.h"

#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

// ncurses names its terminfo capabilities as macros; keep them out.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/host/process/quoted_value.h"
#include "platform/host/terminal/cp437.h"

namespace host {

namespace {

// On direct-colour terminals the numbers below 16 may still name palette
// entries; of the VGA colours only black falls there, and it goes as a
// black just above them.
constexpr int LOWEST_DIRECT = 0x10;
constexpr int DIRECT_BLACK = 0x010101;

int packed(const Rgb& rgb)
{
    const int value = (rgb.r << 16) | (rgb.g << 8) | rgb.b;
    return value < LOWEST_DIRECT ? DIRECT_BLACK : value;
}

TermStyle direct_style(uint8_t attr)
{
    TermStyle style = term_style(attr, ColorSupport::colors256);
    style.fg = packed(vga_palette()[attr & 0x0F]);
    style.bg = packed(vga_palette()[(attr >> 4) & 0x07]);
    return style;
}

}  // namespace

ShownCell shown_cell(uint8_t ch, uint8_t attr, const Capabilities& caps)
{
    ShownCell cell;
    const Cp437Glyph& glyph = cp437_glyph(ch);
    if (caps.unicode) {
        cell.ch = glyph.code_point;
    } else {
        cell.ch = static_cast<char32_t>(glyph.ascii);
        cell.line_drawing = glyph.acs;
    }
    const bool direct = caps.direct_colour && caps.colours == ColorSupport::colors256;
    cell.style = direct ? direct_style(attr) : term_style(attr, caps.colours);
    return cell;
}

std::string size_notice(int rows, int cols)
{
    const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
    const std::string full = "Quorvelle needs an 80x25 terminal; this one is " + size;
    // A narrow terminal still gets both sizes, as long as they fit at all.
    return static_cast<int>(full.size()) <= cols ? full : "Needs 80x25, is " + size;
}

void Presenter::present(const pc::TextMode& screen)
{
    const auto [rows, cols] = surface_.size();
    Layout layout;
    layout.rows = rows;
    layout.cols = cols;
    layout.fits = rows >= screen.rows() && cols >= screen.cols();
    if (layout.fits && centred_) {
        layout.top = (rows - screen.rows()) / 2;
        layout.left = (cols - screen.cols()) / 2;
    }
    if (repaint_) {
        surface_.resend_all();
    }
    if (repaint_ || !(layout == last_)) {
        surface_.erase();
    }
    repaint_ = false;
    last_ = layout;

    if (layout.fits) {
        show_screen(screen, layout);
    } else if (rows > 0 && cols > 0) {
        surface_.put_text(0, 0, size_notice(rows, cols).substr(0, static_cast<std::size_t>(cols)));
        surface_.place_cursor(0, 0, false);
    }
    surface_.update();
    if (bell_) {
        surface_.sound_bell();
        bell_ = false;
    }
}

void Presenter::show_screen(const pc::TextMode& screen, const Layout& layout)
{
    std::vector<ShownCell> cells(static_cast<std::size_t>(screen.cols()));
    for (int row = 0; row < screen.rows(); ++row) {
        for (int col = 0; col < screen.cols(); ++col) {
            const uint8_t ch = screen.char_at(row, col);
            cells[static_cast<std::size_t>(col)] = shown_cell(ch, screen.attr_at(row, col), caps_);
        }
        surface_.put_row(layout.top + row, layout.left, cells);
    }
    // A cursor off the visible screen cannot be shown.
    const bool on_screen = screen.cursor_row >= 0 && screen.cursor_row < screen.rows() && screen.cursor_col >= 0 &&
                           screen.cursor_col < screen.cols();
    const int row = std::clamp(screen.cursor_row, 0, screen.rows() - 1);
    const int col = std::clamp(screen.cursor_col, 0, screen.cols() - 1);
    surface_.place_cursor(layout.top + row, layout.left + col, on_screen && !screen.cursor_hidden());
}

int ColourPairs::pair_for(int fg, int bg)
{
    if (fg < 0 && bg < 0) {
        return 0;
    }
    const auto key = std::pair{fg, bg};
    if (const auto found = pairs_.find(key); found != pairs_.end()) {
        return found->second;
    }
    const int pair = static_cast<int>(pairs_.size()) + 1;
    if (pair >= limit_ || !define_(pair, fg, bg)) {
        return 0;
    }
    pairs_.emplace(key, pair);
    return pair;
}

// ---------------------------------------------------------------------------
// The real terminal.

class Terminal::Ncurses : public Surface {
public:
    Ncurses(SCREEN* screen, bool colour)
        : screen_(screen), pairs_(colour ? COLOR_PAIRS : 0, define_pair)
    {
    }
    ~Ncurses() override { delscreen(screen_); }
    Ncurses(const Ncurses&) = delete;
    Ncurses& operator=(const Ncurses&) = delete;

    std::pair<int, int> size() override
    {
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
            (ws.ws_row != LINES || ws.ws_col != COLS)) {
            resizeterm(ws.ws_row, ws.ws_col);
        }
        return {LINES, COLS};
    }

    void erase() override
    {
        wattrset(stdscr, A_NORMAL);
        werase(stdscr);
    }

    void resend_all() override
    {
        // Whatever attributes were left on, the clear starts from none.
        putp(tigetstr("sgr0"));
        clearok(curscr, TRUE);
        cursor_known_ = false;
    }

    void put_row(int row, int col, std::span<const ShownCell> cells) override
    {
        line_.resize(cells.size());
        std::transform(cells.begin(), cells.end(), line_.begin(), [this](const ShownCell& c) { return to_cchar(c); });
        mvwadd_wchnstr(stdscr, row, col, line_.data(), static_cast<int>(line_.size()));
    }

    void put_text(int row, int col, std::string_view text) override
    {
        wattrset(stdscr, A_NORMAL);
        mvwaddnstr(stdscr, row, col, text.data(), static_cast<int>(text.size()));
    }

    void place_cursor(int row, int col, bool visible) override
    {
        // A hidden cursor need not be moved after each update.
        leaveok(stdscr, visible ? FALSE : TRUE);
        wmove(stdscr, row, col);
        cursor_visible_ = visible;
    }

    void sound_bell() override { beep(); }

    // The cursor is hidden before the cells are drawn and shown after, so it
    // neither flickers over the drawing nor shows where the drawing ended.
    void update() override
    {
        if (!cursor_known_) {
            // After a stop or a shell the terminal's cursor may be either;
            // setting the opposite first makes ncurses send the wanted one.
            curs_set(cursor_visible_ ? 0 : 1);
            cursor_known_ = true;
        }
        if (!cursor_visible_) {
            curs_set(0);
        }
        wnoutrefresh(stdscr);
        doupdate();
        if (cursor_visible_) {
            curs_set(1);
        }
    }

private:
    static bool define_pair(int pair, int fg, int bg) { return init_extended_pair(pair, fg, bg) == OK; }

    cchar_t to_cchar(const ShownCell& cell)
    {
        attr_t attrs = A_NORMAL;
        if (cell.style.bold) {
            attrs |= A_BOLD;
        }
        if (cell.style.blink) {
            attrs |= A_BLINK;
        }
        if (cell.style.reverse) {
            attrs |= A_REVERSE;
        }
        int pair = pairs_.pair_for(cell.style.fg, cell.style.bg);
        wchar_t text[CCHARW_MAX] = {static_cast<wchar_t>(cell.ch), L'\0'};
        if (cell.line_drawing) {
            attr_t acs_attrs = A_NORMAL;
            short acs_pair = 0;
            getcchar(NCURSES_WACS(cell.line_drawing), text, &acs_attrs, &acs_pair, nullptr);
            attrs |= acs_attrs;
        }
        cchar_t out{};
        setcchar(&out, text, attrs, 0, &pair);
        return out;
    }

    SCREEN* screen_;
    ColourPairs pairs_;
    std::vector<cchar_t> line_;
    bool cursor_known_ = false;
    bool cursor_visible_ = false;
};

namespace {

// A string capability of the terminal set up by setupterm; empty when the
// terminal has none.
std::string capability(const char* name)
{
    const char* value = tigetstr(name);
    return (value == nullptr || value == reinterpret_cast<const char*>(-1)) ? std::string{} : std::string{value};
}

bool utf8_locale()
{
    const char* codeset = nl_langinfo(CODESET);
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

// The modes the program runs in: every key arrives as it is typed (Ctrl-C,
// Ctrl-Z, Ctrl-\ and Ctrl-S too, and CR as CR), nothing echoes, and output
// goes as ncurses sends it.
termios program_modes(const termios& original)
{
    termios modes = original;
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
    modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

std::string quoted_term(const char* term) { return quoted_value(term); }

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
            return "quorvelle: the terminal type " + quoted_term(term) + " is a hardcopy terminal; run it on a screen";
        }
        if (status == -1 && !terminfo_database_found()) {
            return "quorvelle: no terminfo database found; install the terminfo entries (ncurses-base) or set TERMINFO";
        }
        return "quorvelle: the terminal type " + quoted_term(term) +
               " is not known (no terminfo entry); set TERM to a known type or install its terminfo entry";
    }
    if (capability("cup").empty()) {
        del_curterm(cur_term);
        return "quorvelle: the terminal type " + quoted_term(term) +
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

}  // namespace

std::string Terminal::unusable_reason() { return checked_terminal(); }

std::unique_ptr<Terminal> Terminal::open(std::string& error)
{
    // A check made beforehand has left the entry set up; it is not read twice.
    error = cur_term ? std::string{} : checked_terminal();
    if (!error.empty()) {
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    std::unique_ptr<Terminal> terminal(new Terminal);
    Capabilities& caps = terminal->caps_;
    caps.unicode = utf8_locale();
    caps.colours = color_support(tigetnum("colors"), std::getenv("NO_COLOR"));
    caps.direct_colour = tigetflag("RGB") > 0;
    const bool colour = caps.colours != ColorSupport::monochrome;

    Handover& handover = terminal->handover_;
    handover.leave = capability("sgr0") + (colour ? capability("op") : "") + capability("cnorm") + capability("rmcup");
    handover.enter = capability("smcup");
    handover.cursor_query = capability("u7");
    del_curterm(cur_term);
    if (tcgetattr(STDIN_FILENO, &handover.original) != 0) {
        error = "quorvelle: cannot read the terminal's modes; start it in a terminal window";
        return nullptr;
    }
    handover.program = program_modes(handover.original);

    // Handlers first, so that ncurses installs none of its own.
    const SignalsHeld held;
    install_signal_handlers(handover);
    // The size is the terminal's own, from the kernel: a LINES or COLUMNS
    // left in the environment may be stale, and terminfo's default size
    // would set a scrolling region that outlives the program.
    use_env(FALSE);
    use_tioctl(TRUE);
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &handover.original);
        terminal_given_back();
        remove_signal_handlers();
        error = "quorvelle: cannot set up the terminal " + quoted_term(term) + "; set TERM to the terminal's real type";
        return nullptr;
    }
    tcsetattr(STDIN_FILENO, TCSADRAIN, &handover.program);
    def_prog_mode();
    if (colour) {
        start_color();
        use_default_colors();
    }
    terminal->surface_ = std::make_unique<Ncurses>(screen, colour);
    terminal->presenter_ = std::make_unique<Presenter>(*terminal->surface_, caps);
    terminal->open_ = true;
    return terminal;
}

void Terminal::close()
{
    if (!open_) {
        return;
    }
    open_ = false;
    {
        const SignalsHeld held;
        drain_input(handover_, DRAIN_BOUND_MS);
        endwin();
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &handover_.original);
        terminal_given_back();
        remove_signal_handlers();
    }
    presenter_.reset();
    surface_.reset();
}

Terminal::~Terminal() { close(); }

}  // namespace host
