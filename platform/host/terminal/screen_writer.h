// The real terminal's surface: the bytes that bring the terminal from what
// it shows to what the presenter asks for, worked out from its terminfo
// entry and sent in one write per update.
//
// Each attribute's colours and attributes and each character's glyph are
// worked out once, the first time they show. A change of attributes is one
// combined SGR sequence with only the parts that changed, and nothing is
// reset at the end of an update. The cursor takes the shortest way there
// (a relative move, a carriage return, or the text of a few unchanged
// cells written again). A run of blanks is erased where that is shorter,
// in its background colour where the terminal has bce, and so is the
// whole screen, in the colours of its commonest blanks (the picture's
// rectangle where it does not cover the terminal). An update may go
// run by run of one attribute instead of from the top down, where that is
// shorter: a few rows run by run, the cheapest first; the whole screen
// one attribute after another, each across all rows.
//
// Written by hand because it measured better than ncurses' screen, which
// it replaced (main menu, 80x25 pty): a bar move takes 66 bytes instead of
// 143 on xterm-256color, 54 instead of 107 on xterm, 45 under NO_COLOR
// (the hidden cursor moved to the bar's item included), the first frame
// 1902 bytes on xterm-256color; a key takes about 50
// thousand instructions instead of 1.7 million (the choice of the runs'
// order is 30 thousand of them), and the first frame 0.8 million.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host/terminal/presenter.h"
#include "platform/host/terminal/terminfo.h"

namespace host {

class ScreenWriter : public Surface {
public:
    using Sink = std::function<void(std::string_view bytes)>;
    ScreenWriter(const TermInfo& info, const Capabilities& caps, Sink sink);

    void set_size(int rows, int cols);
    // What the terminal shows, its attributes, its cursor and character set
    // are unknown (at the start, after a stop or a shell): the next update
    // takes nothing for granted.
    void forget();
    // The terminal's default attributes and colours, sent now: what an
    // interpreter writes in.
    void reset_attributes();
    // Bytes of the caller's own, sent with the next update.
    void queue(std::string_view bytes);

    std::pair<int, int> size() override { return {rows_, cols_}; }
    void erase() override;
    void put_cells(int row, int col, std::span<const uint8_t> cells, std::span<const uint8_t> before) override;
    void put_text(int row, int col, std::string_view text) override;
    void place_cursor(int row, int col, bool visible) override;
    void sound_bell() override;
    void update() override;

private:
    // A rectangle of cells; empty when its height is 0.
    struct Rect {
        int top = 0;
        int left = 0;
        int height = 0;
        int width = 0;
        bool contains(int row, int col) const
        {
            return row >= top && row < top + height && col >= left && col < left + width;
        }
    };
    // Part of an SGR change: either the parameters of an ESC [ ... m
    // (combined with the parts next to it) or a sequence sent as it is.
    struct Part {
        std::string text;
        bool parameters = false;
    };
    using Parts = std::vector<Part>;
    // An attribute byte as the terminal shows it.
    struct Look {
        TermStyle style{-1, -1, false, false, false};
        Parts fg;
        Parts bg;
    };
    struct Glyph {
        char bytes[4] = {' '};
        uint8_t length = 1;
        bool line_drawing = false;
        bool blank = true;  // a plain space
    };
    enum class Known { no, yes, unknown };
    // The changed cells of a row, held until the update: the order
    // the rows go in is chosen then.
    struct Stretch {
        int row = 0;
        int col = 0;
        std::vector<uint8_t> cells;
        std::vector<uint8_t> before;
        bool written = false;
    };
    // The capabilities filled in with parameters as the screen changes.
    enum class Filled : uint32_t { cup, cuu, cud, cuf, cub, ech };

    const std::string& capability(Filled which) const;
    // Filled in once for each set of parameters: terminfo's parameter
    // language takes more instructions than the rest of an update.
    const std::string& filled(Filled which, int first, int second = 0) const;
    const Look& look(uint8_t attr)
    {
        const std::optional<Look>& known = looks_[attr];
        return known ? *known : made_look(attr);
    }
    const Look& made_look(uint8_t attr);
    void set_look(const Look& look);
    void begin_drawing();
    // A cursor motion as references to the capabilities it is made of, so
    // that its length is known without making it.
    struct Steps {
        const std::string* text = nullptr;
        int times = 0;
        std::size_t size() const { return text ? text->size() * static_cast<std::size_t>(times) : 0; }
    };
    struct Motion {
        Steps vertical;
        const std::string* cr = nullptr;
        Steps across;
        std::size_t size() const { return vertical.size() + (cr ? cr->size() : 0) + across.size(); }
    };
    Motion motion(int row, int col) const;
    void append(const Steps& steps);
    void move_to(int row, int col);
    std::optional<Steps> steps(int count, const std::string& one, Filled many) const;
    std::optional<Steps> horizontal(int from, int to) const;
    void write_glyph(const Glyph& glyph);
    void write_cell(int row, int col, uint8_t ch, uint8_t attr);
    int blank_run_end(std::span<const uint8_t> cells, int from);
    bool erase_run(int row, int col, std::span<const uint8_t> cells, int from, int end, bool more_after);
    bool rewrite_gap(int row, int col, std::span<const uint8_t> cells, int from, int to);
    void set_line_drawing(bool on);
    bool changed(const Stretch& stretch, int i);
    std::size_t cursor_bytes() const;
    void write_stretch(const Stretch& stretch);
    void write_pending();
    void write_in_order(std::span<const Stretch> rows, bool ordered);
    // How a whole-screen erase is made: the terminal erased in the outer
    // look (the default one where the picture does not cover it all, the
    // picture's rows then erased in the outer look one by one), and a
    // rectangle inside it erased again in an inner look.
    struct Erase {
        const Look* outer = nullptr;
        std::optional<Rect> picture;
        const Look* inner = nullptr;
        Rect inner_rect;
    };
    void write_cheapest_erase(std::span<const Stretch> rows);
    std::optional<Rect> picture_rectangle(std::span<const Stretch> rows) const;
    std::vector<uint8_t> commonest_plain_blanks(std::span<const Stretch> rows, std::size_t count);
    Rect blanks_span(std::span<const Stretch> rows, uint8_t attr);
    void fill_rows(const Look& in, const Rect& rect);
    void write_erase(const Erase& erase);
    void split_runs(std::span<const Stretch> rows);
    void write_runs();
    void write_grouped();
    TermStyle next_style();
    void cover_gap(const Stretch& run);

    TermInfo info_;
    Capabilities caps_;
    Sink sink_;
    bool colour_;
    int rows_ = 25;
    int cols_ = 80;

    mutable std::unordered_map<uint32_t, std::string> filled_;
    std::size_t shortest_address_ = 0;  // to the top left corner
    // The moves and erases of up to a line's length, at hand.
    static constexpr std::size_t MOST_COUNTED = 256;
    mutable std::array<std::array<std::string, MOST_COUNTED>, 6> counted_{};
    std::array<Glyph, 256> glyphs_{};
    std::array<std::optional<Look>, 256> looks_{};
    Look plain_;
    Parts reset_;
    Parts default_colours_;
    Parts bold_, blink_, reverse_;

    // The terminal as the bytes so far leave it.
    struct State {
        bool style_known = false;
        TermStyle style{-1, -1, false, false, false};
        bool position_known = false;
        int row = 0;
        int col = 0;
        Known line_drawing = Known::unknown;
        Known cursor_shown = Known::unknown;
        bool drawing = false;  // in this update, with the cursor hidden
        // What the cells that the last erase left show: blanks in the
        // colours it was made in.
        TermStyle erased{-1, -1, false, false, false};
        // A rectangle erased again, in other colours.
        Rect inner;
        TermStyle erased_inner{-1, -1, false, false, false};
    };
    State at_;

    // Asked for, for this update.
    int cursor_row_ = 0;
    int cursor_col_ = 0;
    bool cursor_visible_ = false;
    bool bell_ = false;
    std::vector<Stretch> stretches_;  // kept for their storage
    std::size_t pending_ = 0;
    bool erase_pending_ = false;
    std::vector<Stretch> runs_;  // kept for their storage
    std::size_t run_count_ = 0;
    std::span<Stretch> runs() { return {runs_.data(), run_count_}; }
    std::string out_;
};

}  // namespace host
