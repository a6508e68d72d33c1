// The video store on a terminal: each cell's glyph and colours as the
// terminal can show them, the 80 x 25 screen centred in a larger terminal
// (a one-line notice in a smaller one), and the BIOS cursor as the
// terminal's cursor. The Presenter decides what to show; a Surface shows
// it (ncursesw on the real terminal, a recording in the tests).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host/process/signals.h"
#include "platform/host/terminal/vga_palette.h"
#include "platform/text_mode.h"

namespace host {

// What the terminal can show.
struct Capabilities {
    bool unicode = true;  // a UTF-8 locale; otherwise line drawing and ASCII
    ColorSupport colours = ColorSupport::colors256;
    bool direct_colour = false;  // colour numbers are 24-bit RGB values
};

// One cell as the terminal is to show it.
struct ShownCell {
    char32_t ch = U' ';  // the glyph, or its ASCII stand-in
    char line_drawing = 0;  // the terminal's line-drawing letter to use instead
    TermStyle style{-1, -1, false, false, false};
    bool operator==(const ShownCell&) const = default;
};

ShownCell shown_cell(uint8_t ch, uint8_t attr, const Capabilities& caps);

// The line shown instead of the screen in a terminal too small for it.
std::string size_notice(int rows, int cols);

class Surface {
public:
    virtual ~Surface() = default;
    // The terminal's size now.
    virtual std::pair<int, int> size() = 0;
    // Everything blank in the terminal's default colours.
    virtual void erase() = 0;
    // The terminal's content is unknown: the next update sends every cell.
    virtual void resend_all() = 0;
    virtual void put_row(int row, int col, std::span<const ShownCell> cells) = 0;
    virtual void put_text(int row, int col, std::string_view text) = 0;
    virtual void place_cursor(int row, int col, bool visible) = 0;
    virtual void sound_bell() = 0;
    // Sends what changed since the last update.
    virtual void update() = 0;
};

class Presenter {
public:
    Presenter(Surface& surface, const Capabilities& caps) : surface_(surface), caps_(caps) {}

    void present(const pc::TextMode& screen);
    // Sounds the terminal's bell with the next present.
    void ring_bell() { bell_ = true; }
    // The terminal's content changed under us: the next present repaints
    // all of it.
    void repaint() { repaint_ = true; }
    // Whether the last present showed the screen, not the size notice.
    bool showed_screen() const { return last_.fits; }
    // In a larger terminal the screen is centred, except while it is handed
    // to an interpreter: a shell writes from the terminal's left edge, so
    // its banner and first prompt go there too.
    void set_centred(bool centred) { centred_ = centred; }

private:
    struct Layout {
        bool fits = false;
        int top = 0;
        int left = 0;
        int rows = 0;
        int cols = 0;
        bool operator==(const Layout&) const = default;
    };

    void show_screen(const pc::TextMode& screen, const Layout& layout);

    Surface& surface_;
    Capabilities caps_;
    Layout last_;
    bool bell_ = false;
    bool repaint_ = true;
    bool centred_ = true;
};

// Colour pairs made the first time a combination of colours shows and
// kept: the same colours always use the same pair, so cells already on the
// screen never change colour behind the terminal's back. Pair 0 is the
// terminal's default colours.
class ColourPairs {
public:
    using Define = std::function<bool(int pair, int fg, int bg)>;
    ColourPairs(int limit, Define define) : limit_(limit), define_(std::move(define)) {}
    // The pair for the colours; 0 when the terminal has no more pairs.
    int pair_for(int fg, int bg);

private:
    int limit_;
    Define define_;
    std::map<std::pair<int, int>, int> pairs_;
};

// The real terminal, through ncursesw. open() checks it and sets it up; a
// terminal that cannot be used gives null and one line for standard error.
class Terminal {
public:
    // Why the terminal cannot be used, as one line for standard error;
    // empty when it can. Touches nothing on the screen; a usable terminal's
    // entry is left set up for open().
    static std::string unusable_reason();
    static std::unique_ptr<Terminal> open(std::string& error);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool monochrome() const { return caps_.colours == ColorSupport::monochrome; }
    Presenter& presenter() { return *presenter_; }
    // Gives the terminal back as it was (input typed ahead dropped).
    void close();

private:
    class Ncurses;
    Terminal() = default;

    Capabilities caps_;
    Handover handover_;
    std::unique_ptr<Ncurses> surface_;
    std::unique_ptr<Presenter> presenter_;
    bool open_ = false;
};

}  // namespace host
