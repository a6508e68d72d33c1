// The video store on a terminal: each cell's glyph and colours as the
// terminal can show them, the 80 x 25 screen centred in a larger terminal
// (a one-line notice in a smaller one), and the BIOS cursor as the
// terminal's cursor. The Presenter decides what to show and finds what
// changed since the last present; a Surface shows it (the screen writer on
// the real terminal, a recording in the tests).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// Its two halves: the glyph of a character (in the default style), and
// the style of an attribute.
ShownCell shown_glyph(uint8_t ch, const Capabilities& caps);
TermStyle shown_style(uint8_t attr, const Capabilities& caps);

// The line shown instead of the screen in a terminal too small for it,
// and the lines under it that say how to go on, cut to the terminal's
// width at word boundaries.
std::string size_notice(int rows, int cols);
std::vector<std::string> size_advice(int cols);

// A terminal of exactly one row less than the screen shows it without its
// top row, which holds nothing but the paper strip's tractor line: the
// common 80 x 24 window is enough.
inline constexpr int TOP_ROW_SPARED = 1;

class Surface {
public:
    virtual ~Surface() = default;
    // The terminal's size now.
    virtual std::pair<int, int> size() = 0;
    // Everything blank in the terminal's default colours, as the cells put
    // after it take it (a surface may make the blanks in other colours
    // where those cells cover them all).
    virtual void erase() = 0;
    // Cells from the video store (character and attribute bytes, as the
    // store holds them) from the column on. before holds what the same
    // cells showed, as bytes of the store; empty, they are blank in the
    // default colours since an erase.
    virtual void put_cells(int row, int col, std::span<const uint8_t> cells, std::span<const uint8_t> before) = 0;
    virtual void put_text(int row, int col, std::string_view text) = 0;
    virtual void place_cursor(int row, int col, bool visible) = 0;
    // With this update, after the screen.
    virtual void sound_bell() = 0;
    // Sends everything asked for since the last update.
    virtual void update() = 0;
};

class Presenter {
public:
    explicit Presenter(Surface& surface) : surface_(surface) {}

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
        int first = 0;  // the first row of the store shown
        int top = 0;
        int left = 0;
        int rows = 0;
        int cols = 0;
        bool operator==(const Layout&) const = default;
    };

    void show_screen(const pc::TextMode& screen, const Layout& layout);

    Surface& surface_;
    Layout last_;
    // The store's bytes as the terminal shows them; empty after an erase.
    std::vector<uint8_t> shown_;
    bool bell_ = false;
    bool repaint_ = true;
    bool centred_ = true;
};

}  // namespace host
