/*
 * Turns the text screen into calls on a Surface, sending as little as it can. The shown_ functions
 * map a character or attribute byte to what the terminal can display, from their arguments alone,
 * so callers may keep the results. present() works out a layout from the surface's current size,
 * erases when that layout changed or a repaint was asked for, then draws either the screen or the
 * size notice and ends with update(). The layout and the copy of the bytes shown carry over
 * between calls, and they must be reset together with each erase.
 */
#include "platform/host/terminal/presenter.h"

#include <algorithm>

#include "platform/host/terminal/cp437.h"

namespace host {

namespace {

// On direct-colour terminals the numbers below 16 may still name palette
// entries; of the VGA colours only black falls there, and it goes as a
// black just above them.
constexpr int LOWEST_DIRECT = 0x10;
constexpr int DIRECT_BLACK = 0x010101;

// Red goes in the top byte: 170, 85, 0 gives 0xAA5500, while 0, 0, 0 gives 0x010101.
int packed(const Rgb& rgb)
{
    const int value = (rgb.r << 16) | (rgb.g << 8) | rgb.b;
    return value < LOWEST_DIRECT ? DIRECT_BLACK : value;
}

TermStyle direct_style(uint8_t attr)
{
    // The 256-colour style supplies the flags; only its two colour numbers are replaced.
    TermStyle style = term_style(attr, ColorSupport::colors256);
    style.fg = packed(vga_palette()[attr & 0x0F]);
    // Three bits pick the background, so bit 7 never reaches the colour: 0x9E gives foreground 14
    // on background 1.
    style.bg = packed(vga_palette()[(attr >> 4) & 0x07]);
    return style;
}

}  // namespace

ShownCell shown_glyph(uint8_t ch, const Capabilities& caps)
{
    ShownCell cell;
    const Cp437Glyph& glyph = cp437_glyph(ch);
    if (caps.unicode) {
        cell.ch = glyph.code_point;
    } else {
        // The ASCII character is set even beside a line-drawing letter, so that a writer can fall
        // back on it.
        cell.ch = static_cast<char32_t>(glyph.ascii);
        cell.line_drawing = glyph.acs;
    }
    return cell;
}

TermStyle shown_style(uint8_t attr, const Capabilities& caps)
{
    const bool direct = caps.direct_colour && caps.colours == ColorSupport::colors256;
    return direct ? direct_style(attr) : term_style(attr, caps.colours);
}

ShownCell shown_cell(uint8_t ch, uint8_t attr, const Capabilities& caps)
{
    ShownCell cell = shown_glyph(ch, caps);
    cell.style = shown_style(attr, caps);
    return cell;
}

std::string size_notice(int rows, int cols)
{
    const std::string size = std::to_string(cols) + "x" + std::to_string(rows);
    // With 60x24 this is 52 characters and fits in 60 columns; at 50 columns the short form, 21
    // characters, is used.
    const std::string full = "Quorvelle needs an 80x25 terminal; this one is " + size;
    // A narrow terminal still gets both sizes, as long as they fit at all.
    return static_cast<int>(full.size()) <= cols ? full : "Needs 80x25, is " + size;
}

std::vector<std::string> size_advice(int cols)
{
    static const std::string advice = "enlarge the window to 80x25, or press Ctrl-C to quit";
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    // Greedy wrapping: 20 columns give "enlarge the window", "to 80x25, or press" and "Ctrl-C to
    // quit". A width of zero or less gives no lines.
    while (at < advice.size() && cols > 0) {
        const std::size_t space = advice.find(' ', at);
        const std::string word = advice.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? advice.size() : space + 1;
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > cols) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    // A word wider than the terminal stands alone on its line and is cut here.
    for (std::string& each : lines) {
        each.resize(std::min(each.size(), static_cast<std::size_t>(std::max(cols, 0))));
    }
    return lines;
}

void Presenter::present(const pc::TextMode& screen)
{
    const auto [rows, cols] = surface_.size();
    Layout layout;
    layout.rows = rows;
    layout.cols = cols;
    // One row short, the screen shows from its second row; handed to an
    // interpreter, from its top row, where the shell's banner is.
    const bool spare_top = centred_ && rows == screen.rows() - TOP_ROW_SPARED;
    layout.first = spare_top ? TOP_ROW_SPARED : 0;
    layout.fits = rows >= screen.rows() - TOP_ROW_SPARED && cols >= screen.cols();
    if (layout.fits && centred_) {
        // For a 25-row, 80-column screen, a 30x100 terminal gives top 2 and left 10.
        layout.top = std::max(rows - screen.rows(), 0) / 2;
        layout.left = (cols - screen.cols()) / 2;
    }
    const bool erase = repaint_ || !(layout == last_);
    if (erase) {
        surface_.erase();
        // An empty copy tells show_screen() that the surface is blank, so it sends every shown row
        // whole.
        shown_.clear();
    }
    repaint_ = false;
    last_ = layout;

    if (layout.fits) {
        // The notice is drawn only after an erase; a resize changes the layout, so it still gets a
        // fresh one.
        show_screen(screen, layout);
    } else if (erase && rows > 0 && cols > 0) {
        surface_.put_text(0, 0, size_notice(rows, cols).substr(0, static_cast<std::size_t>(cols)));
        const std::vector<std::string> advice = size_advice(cols);
        for (int row = 1; row < rows && row <= static_cast<int>(advice.size()); ++row) {
            surface_.put_text(row, 0, advice[static_cast<std::size_t>(row - 1)]);
        }
        surface_.place_cursor(0, 0, false);
    }
    if (bell_) {
        surface_.sound_bell();
        bell_ = false;
    }
    surface_.update();
}

// Row by row, the store against the copy last shown: a row that differs
// goes from its first changed cell to its last, with what those cells
// showed, so that the surface can skip the unchanged cells between.
void Presenter::show_screen(const pc::TextMode& screen, const Layout& layout)
{
    const auto row_bytes = static_cast<std::size_t>(screen.cols()) * 2;
    const std::span<const uint8_t> store = std::as_const(screen).store();
    const bool erased = shown_.empty();
    if (erased) {
        // Rows outside the view get space too, so store offsets apply unchanged. These zeros are
        // never compared: a different first row means a new layout, hence an erase.
        shown_.assign(row_bytes * static_cast<std::size_t>(screen.rows()), 0);
    }
    const int shown_rows = std::min(screen.rows() - layout.first, layout.rows);
    for (int row = layout.first; row < layout.first + shown_rows; ++row) {
        const std::size_t at = row_bytes * static_cast<std::size_t>(row);
        const auto now = store.subspan(at, row_bytes);
        const auto before = std::span<uint8_t>(shown_).subspan(at, row_bytes);
        std::size_t first = 0;
        std::size_t last = row_bytes;
        if (!erased) {
            if (std::equal(now.begin(), now.end(), before.begin())) {
                continue;
            }
            // The rows are known to differ, so both searches stop inside them. If only byte 7
            // changed, first is 7 and last is 8; rounding to whole cells gives bytes 6 to 8,
            // column 3.
            const auto [now_end, before_end] = std::mismatch(now.rbegin(), now.rend(), before.rbegin());
            last = row_bytes - static_cast<std::size_t>(now_end - now.rbegin());
            first = static_cast<std::size_t>(std::mismatch(now.begin(), now.end(), before.begin()).first - now.begin());
            first &= ~std::size_t{1};
            last = (last + 1) & ~std::size_t{1};
        }
        const auto changed = now.subspan(first, last - first);
        surface_.put_cells(layout.top + row - layout.first, layout.left + static_cast<int>(first / 2), changed,
                           erased ? std::span<const uint8_t>{} : std::span<const uint8_t>(before.subspan(first, last - first)));
        // Must follow put_cells(), whose before argument views these same bytes.
        std::copy(changed.begin(), changed.end(), before.begin() + static_cast<std::ptrdiff_t>(first));
    }
    // A cursor off the part of the screen shown cannot be shown.
    const int cursor_row = screen.cursor_row - layout.first;
    const bool on_screen = cursor_row >= 0 && cursor_row < shown_rows && screen.cursor_col >= 0 &&
                           screen.cursor_col < screen.cols();
    // Even a cursor that is not shown gets a position inside the view. The clamp needs at least
    // one shown row, which a fitting layout provides.
    const int row = std::clamp(cursor_row, 0, shown_rows - 1);
    const int col = std::clamp(screen.cursor_col, 0, screen.cols() - 1);
    surface_.place_cursor(layout.top + row, layout.left + col, on_screen && !screen.cursor_hidden());
}

}  // namespace host
