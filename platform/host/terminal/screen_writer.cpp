#include "platform/host/terminal/screen_writer.h"

#include <algorithm>
#include <climits>
#include <span>

namespace host {

namespace {

// A colour not yet known to the terminal (after a reset).
constexpr int UNKNOWN_COLOUR = -2;

// The control sequence introducer as terminfo's SGR strings begin with it.
constexpr std::string_view CSI = "\x1b[";

bool sgr_parameter(char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; }

void append_utf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

// An SGR change as one sequence: the parameters of consecutive parts go
// into one ESC [ ... m; a part that is not of that form is sent as it is,
// in its place.
class SgrChange {
public:
    explicit SgrChange(std::string& out) : out_(out) {}
    ~SgrChange() { flush(); }
    SgrChange(const SgrChange&) = delete;
    SgrChange& operator=(const SgrChange&) = delete;

    template <typename Parts>
    void add(const Parts& parts)
    {
        for (const auto& part : parts) {
            if (!part.parameters) {
                flush();
                out_ += part.text;
            } else {
                parameters_ += parameters_.empty() ? "" : ";";
                parameters_ += part.text;
            }
        }
    }

private:
    void flush()
    {
        if (!parameters_.empty()) {
            out_ += CSI;
            out_ += parameters_;
            out_ += 'm';
            parameters_.clear();
        }
    }

    std::string& out_;
    std::string parameters_;
};

namespace {

// A terminfo SGR string as parts: what precedes a final ESC [ params m
// (sgr0's character set reset, for one), then the parameters; an empty
// parameter list is written as 0, which means the same.
template <typename Parts>
Parts parts_of(const std::string& sequence)
{
    Parts parts;
    if (sequence.empty()) {
        return parts;
    }
    const std::size_t csi = sequence.rfind(CSI);
    if (csi != std::string::npos && sequence.back() == 'm') {
        const std::string parameters = sequence.substr(csi + CSI.size(), sequence.size() - csi - CSI.size() - 1);
        if (std::all_of(parameters.begin(), parameters.end(), sgr_parameter)) {
            if (csi > 0) {
                parts.push_back({sequence.substr(0, csi), false});
            }
            parts.push_back({parameters.empty() ? "0" : parameters, true});
            return parts;
        }
    }
    parts.push_back({sequence, false});
    return parts;
}

}  // namespace

ScreenWriter::ScreenWriter(const TermInfo& info, const Capabilities& caps, Sink sink)
    : info_(info), caps_(caps), sink_(std::move(sink)), colour_(caps.colours != ColorSupport::monochrome)
{
    shortest_address_ = filled(Filled::cup, 0, 0).size();
    reset_ = parts_of<Parts>(info_.sgr0);
    default_colours_ = parts_of<Parts>(info_.op);
    bold_ = parts_of<Parts>(info_.bold);
    blink_ = parts_of<Parts>(info_.blink);
    reverse_ = parts_of<Parts>(info_.rev);

    // The terminal's own letter for each line-drawing glyph (acsc pairs).
    std::array<char, 128> line_drawing{};
    for (std::size_t i = 0; i + 1 < info_.acsc.size(); i += 2) {
        line_drawing[static_cast<unsigned char>(info_.acsc[i]) & 0x7F] = info_.acsc[i + 1];
    }
    for (int byte = 0; byte < 256; ++byte) {
        const ShownCell shown = shown_glyph(static_cast<uint8_t>(byte), caps_);
        Glyph& glyph = glyphs_[static_cast<std::size_t>(byte)];
        std::string bytes;
        const char letter = shown.line_drawing ? line_drawing[static_cast<unsigned char>(shown.line_drawing) & 0x7F] : 0;
        if (letter && !info_.smacs.empty()) {
            bytes = letter;
            glyph.line_drawing = true;
        } else {
            append_utf8(bytes, shown.ch);
        }
        glyph.length = static_cast<uint8_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), glyph.bytes);
        glyph.blank = !glyph.line_drawing && shown.ch == U' ';
    }
}

void ScreenWriter::set_size(int rows, int cols)
{
    rows_ = rows;
    cols_ = cols;
    // A terminal keeps its cursor inside the new size by moving it.
    at_.position_known = false;
}

void ScreenWriter::forget()
{
    at_.style_known = false;
    at_.position_known = false;
    at_.line_drawing = Known::unknown;
    at_.cursor_shown = Known::unknown;
}

const std::string& ScreenWriter::capability(Filled which) const
{
    switch (which) {
    case Filled::cup:
        return info_.cup;
    case Filled::cuu:
        return info_.cuu;
    case Filled::cud:
        return info_.cud;
    case Filled::cuf:
        return info_.cuf;
    case Filled::cub:
        return info_.cub;
    case Filled::ech:
        return info_.ech;
    }
    return info_.cup;
}

const std::string& ScreenWriter::filled(Filled which, int first, int second) const
{
    if (which != Filled::cup && first >= 0 && first < static_cast<int>(MOST_COUNTED)) {
        std::string& known = counted_[static_cast<std::size_t>(which)][static_cast<std::size_t>(first)];
        if (known.empty()) {
            known = with_params(capability(which), first);
        }
        return known;
    }
    const uint32_t key = (static_cast<uint32_t>(which) << 24) | ((static_cast<uint32_t>(first) & 0xFFF) << 12) |
                         (static_cast<uint32_t>(second) & 0xFFF);
    const auto [at, made] = filled_.try_emplace(key);
    if (made) {
        at->second = with_params(capability(which), first, second);
    }
    return at->second;
}

const ScreenWriter::Look& ScreenWriter::made_look(uint8_t attr)
{
    Look made;
    made.style = shown_style(attr, caps_);
    if (made.style.fg >= 0) {
        made.fg = parts_of<Parts>(with_params(info_.setaf, made.style.fg));
    }
    if (made.style.bg >= 0) {
        made.bg = parts_of<Parts>(with_params(info_.setab, made.style.bg));
    }
    return looks_[attr].emplace(std::move(made));
}

// Only what differs goes: turning an attribute off takes a reset (terminfo
// has no single "off"), after which everything the look has goes again.
void ScreenWriter::set_look(const Look& wanted)
{
    const TermStyle& to = wanted.style;
    if (at_.style_known && at_.style == to) {
        return;
    }
    TermStyle from = at_.style;
    SgrChange change(out_);
    if (!at_.style_known || (from.bold && !to.bold) || (from.blink && !to.blink) || (from.reverse && !to.reverse)) {
        // sgr0 often leaves the line-drawing set too (xterm's begins with
        // rmacs); that part goes only where the set may be on.
        for (const Part& part : reset_) {
            if (part.parameters || part.text != info_.rmacs || at_.line_drawing != Known::no) {
                change.add(std::span(&part, 1));
            }
        }
        from = {UNKNOWN_COLOUR, UNKNOWN_COLOUR, false, false, false};
        if (!info_.rmacs.empty() && info_.sgr0.find(info_.rmacs) != std::string::npos) {
            at_.line_drawing = Known::no;
        }
    }
    if (colour_ && ((to.fg < 0 && from.fg != -1) || (to.bg < 0 && from.bg != -1))) {
        change.add(default_colours_);
        from.fg = from.bg = -1;
    }
    if (to.bold && !from.bold) {
        change.add(bold_);
    }
    if (to.blink && !from.blink) {
        change.add(blink_);
    }
    if (to.reverse && !from.reverse) {
        change.add(reverse_);
    }
    if (to.fg >= 0 && to.fg != from.fg) {
        change.add(wanted.fg);
    }
    if (to.bg >= 0 && to.bg != from.bg) {
        change.add(wanted.bg);
    }
    at_.style = to;
    at_.style_known = true;
}

void ScreenWriter::reset_attributes()
{
    write_pending();
    set_look(plain_);
    set_line_drawing(false);
}

// The cursor is hidden while the cells are drawn, so that it neither
// flickers over the drawing nor shows where the drawing ended.
void ScreenWriter::begin_drawing()
{
    if (at_.drawing) {
        return;
    }
    at_.drawing = true;
    if (at_.cursor_shown != Known::no && !info_.civis.empty()) {
        out_ += info_.civis;
        at_.cursor_shown = Known::no;
    }
}

std::optional<ScreenWriter::Steps> ScreenWriter::steps(int count, const std::string& one, Filled many) const
{
    std::optional<Steps> best;
    if (!capability(many).empty()) {
        best = Steps{&filled(many, count), 1};
    }
    const Steps repeated{&one, count};
    if (!one.empty() && (!best || repeated.size() < best->size())) {
        best = repeated;
    }
    return best;
}

std::optional<ScreenWriter::Steps> ScreenWriter::horizontal(int from, int to) const
{
    if (to == from) {
        return Steps{};
    }
    return to > from ? steps(to - from, info_.cuf1, Filled::cuf) : steps(from - to, info_.cub1, Filled::cub);
}

// A relative move no longer than the shortest cursor address (the one to
// the top left corner) is taken without filling in the address itself.
ScreenWriter::Motion ScreenWriter::motion(int row, int col) const
{
    std::optional<Motion> best;
    const auto consider = [&best](const Motion& candidate) {
        if (!best || candidate.size() < best->size()) {
            best = candidate;
        }
    };
    if (at_.position_known) {
        std::optional<Steps> vertical = Steps{};
        if (row > at_.row) {
            vertical = steps(row - at_.row, info_.cud1, Filled::cud);
        } else if (row < at_.row) {
            vertical = steps(at_.row - row, info_.cuu1, Filled::cuu);
        }
        if (vertical) {
            if (const auto across = horizontal(at_.col, col)) {
                consider({*vertical, nullptr, *across});
            }
            if (!info_.cr.empty() && at_.col != 0) {
                if (const auto across = horizontal(0, col)) {
                    consider({*vertical, &info_.cr, *across});
                }
            }
        }
    }
    if (!best || best->size() > shortest_address_) {
        consider({Steps{&filled(Filled::cup, row, col), 1}, nullptr, Steps{}});
    }
    return *best;
}

void ScreenWriter::append(const Steps& steps)
{
    for (int i = 0; i < steps.times; ++i) {
        out_ += *steps.text;
    }
}

void ScreenWriter::move_to(int row, int col)
{
    if (at_.position_known && row == at_.row && col == at_.col) {
        return;
    }
    const Motion way = motion(row, col);
    append(way.vertical);
    if (way.cr) {
        out_ += *way.cr;
    }
    append(way.across);
    at_.row = row;
    at_.col = col;
    at_.position_known = true;
}

void ScreenWriter::set_line_drawing(bool on)
{
    const Known wanted = on ? Known::yes : Known::no;
    if (at_.line_drawing == wanted) {
        return;
    }
    out_ += on ? info_.smacs : info_.rmacs;
    at_.line_drawing = wanted;
}

void ScreenWriter::write_glyph(const Glyph& glyph)
{
    set_line_drawing(glyph.line_drawing);
    out_.append(glyph.bytes, glyph.length);
    // At the last column the terminal waits to wrap: where the cursor is
    // then differs between terminals.
    if (++at_.col >= cols_) {
        at_.position_known = false;
    }
}

void ScreenWriter::write_cell(int row, int col, uint8_t ch, uint8_t attr)
{
    // A terminal that wraps at once would scroll after the last cell of
    // the last row; that cell stays as it is.
    if (info_.am && !info_.xenl && row == rows_ - 1 && col == cols_ - 1) {
        return;
    }
    move_to(row, col);
    set_look(look(attr));
    write_glyph(glyphs_[ch]);
}

// The unchanged cells from the cursor up to the next change, written again
// when that is shorter than moving over them.
bool ScreenWriter::rewrite_gap(int row, int col, std::span<const uint8_t> cells, int from, int to)
{
    std::size_t bytes = 0;
    for (int i = from; i < to; ++i) {
        const auto at = static_cast<std::size_t>(i) * 2;
        const Glyph& glyph = glyphs_[cells[at]];
        if (!at_.style_known || !(look(cells[at + 1]).style == at_.style) ||
            at_.line_drawing != (glyph.line_drawing ? Known::yes : Known::no)) {
            return false;
        }
        bytes += glyph.length;
    }
    if (bytes > motion(row, col + to).size()) {
        return false;
    }
    for (int i = from; i < to; ++i) {
        write_glyph(glyphs_[cells[static_cast<std::size_t>(i) * 2]]);
    }
    return true;
}

// Where the run of blanks in one attribute from the cell on ends; the cell
// itself when it is no blank, or a blank that must be written: one whose
// look an erase cannot give (the background colour without bce, or an
// attribute that a written blank would show).
int ScreenWriter::blank_run_end(std::span<const uint8_t> cells, int from)
{
    const auto at = static_cast<std::size_t>(from) * 2;
    if (!glyphs_[cells[at]].blank) {
        return from;
    }
    const TermStyle& style = look(cells[at + 1]).style;
    if (style.bold || style.blink || style.reverse || (!info_.bce && style.bg != -1)) {
        return from;
    }
    const int count = static_cast<int>(cells.size() / 2);
    int end = from;
    while (end < count && cells[static_cast<std::size_t>(end) * 2] == cells[at] &&
           cells[static_cast<std::size_t>(end) * 2 + 1] == cells[at + 1]) {
        ++end;
    }
    return end;
}

// The blanks from the cell to the end of their run, erased instead of
// written when that is shorter.
bool ScreenWriter::erase_run(int row, int col, std::span<const uint8_t> cells, int from, int end, bool more_after)
{
    const int length = end - from;
    const bool to_edge = col + end == cols_ && !info_.el.empty();
    if (!to_edge && info_.ech.empty()) {
        return false;
    }
    const std::string& erase = to_edge ? info_.el : filled(Filled::ech, length);
    std::size_t cost = erase.size();
    if (more_after) {
        const auto over = horizontal(col + from, col + end);
        cost += over ? over->size() : static_cast<std::size_t>(length);
    }
    if (cost >= static_cast<std::size_t>(length)) {
        return false;
    }
    move_to(row, col + from);
    set_look(look(cells[static_cast<std::size_t>(from) * 2 + 1]));
    out_ += erase;
    return true;
}

void ScreenWriter::put_cells(int row, int col, std::span<const uint8_t> cells, std::span<const uint8_t> before)
{
    if (pending_ == stretches_.size()) {
        stretches_.emplace_back();
    }
    Stretch& stretch = stretches_[pending_++];
    stretch.row = row;
    stretch.col = col;
    stretch.cells.assign(cells.begin(), cells.end());
    stretch.before.assign(before.begin(), before.end());
}

bool ScreenWriter::changed(const Stretch& stretch, int i)
{
    const auto at = static_cast<std::size_t>(i) * 2;
    if (stretch.before.empty()) {
        const bool inner = at_.inner.contains(stretch.row, stretch.col + i);
        return !(glyphs_[stretch.cells[at]].blank &&
                 look(stretch.cells[at + 1]).style == (inner ? at_.erased_inner : at_.erased));
    }
    return stretch.cells[at] != stretch.before[at] || stretch.cells[at + 1] != stretch.before[at + 1];
}

std::size_t ScreenWriter::cursor_bytes() const { return motion(cursor_row_, cursor_col_).size(); }

// An update may take fewer bytes in another order than from the top down:
// a run of changed cells in the attributes the terminal has now needs no
// SGR, wherever it is. So an update of some rows is also written run by
// run of one attribute (see write_runs and write_grouped), and that order
// is taken where it is shorter in all. The whole screen after an erase
// goes that way at once, after the cheapest of a few erases (see
// write_cheapest_erase).
void ScreenWriter::write_pending()
{
    const std::span<const Stretch> rows(stretches_.data(), pending_);
    pending_ = 0;
    if (erase_pending_) {
        // The whole screen: from the top down, it measured longer every time.
        erase_pending_ = false;
        write_cheapest_erase(rows);
        return;
    }
    if (rows.empty()) {
        return;
    }
    const State start = at_;
    const std::size_t mark = out_.size();
    write_in_order(rows, false);
    const std::string top_down = out_.substr(mark);
    const std::size_t top_down_bytes = top_down.size() + cursor_bytes();
    const State after = at_;
    at_ = start;
    out_.resize(mark);
    write_in_order(rows, true);
    if (out_.size() - mark + cursor_bytes() >= top_down_bytes) {
        at_ = after;
        out_.resize(mark);
        out_ += top_down;
    }
}

void ScreenWriter::write_in_order(std::span<const Stretch> rows, bool ordered)
{
    constexpr std::size_t MOST_FOR_EACH_RUN = 3;
    if (!ordered) {
        for (const Stretch& row : rows) {
            write_stretch(row);
        }
        return;
    }
    split_runs(rows);
    if (rows.size() <= MOST_FOR_EACH_RUN) {
        write_runs();
    } else {
        write_grouped();
    }
}

// The whole screen is erased in the default colours and then, where the
// terminal erases in the present colour (bce), the picture's rectangle is
// erased again in the colour of some of its plain blanks, which the
// picture then need not write: the whole terminal at once where the
// picture covers it, else row by row; and within it the rectangle that the
// blanks of a second colour span (the paper strip), row by row. Which
// colours save most depends on how the blanks lie (the paper's long runs,
// or the short margins on every row), the two commonest are tried each
// inside the other, and the cheaper kept (one alone where there is only
// one; the default erase where there is none: on the main screen that
// took twice the bytes, and one colour alone a tenth more). Blanks shown bold, blinking or in reverse video are never
// erased in: an erase gives the colours, not the attributes.
// (The main menu's first frame so takes 1902 bytes instead of 2094 on
// xterm-256color, in a 30x100 window 2060 instead of 2567, and in 43x132
// 2078.)
void ScreenWriter::write_cheapest_erase(std::span<const Stretch> rows)
{
    constexpr std::size_t MOST_TRIED = 2;
    const std::optional<Rect> picture = picture_rectangle(rows);
    std::vector<Erase> tried;
    if (picture && info_.bce && colour_ && !info_.ech.empty()) {
        const std::vector<uint8_t> commonest = commonest_plain_blanks(rows, MOST_TRIED);
        if (commonest.size() == 1) {
            tried.push_back({&look(commonest[0]), picture, nullptr, {}});
        }
        for (const uint8_t outer : commonest) {
            for (const uint8_t inner : commonest) {
                if (inner != outer) {
                    tried.push_back({&look(outer), picture, &look(inner), blanks_span(rows, inner)});
                }
            }
        }
    }
    if (tried.empty()) {
        tried.push_back({&plain_, std::nullopt, nullptr, {}});
    }
    // Each is written out; the shortest stays.
    const State start = at_;
    const std::size_t mark = out_.size();
    std::string best;
    State best_state = start;
    std::size_t least = SIZE_MAX;
    for (const Erase& erase : tried) {
        at_ = start;
        out_.resize(mark);
        write_erase(erase);
        write_in_order(rows, true);
        const std::size_t bytes = out_.size() - mark + cursor_bytes();
        if (bytes < least) {
            least = bytes;
            best = out_.substr(mark);
            best_state = at_;
        }
    }
    at_ = best_state;
    out_.resize(mark);
    out_ += best;
}

// The rectangle the rows cover when they are whole rows of one width, one
// under another; none otherwise.
std::optional<ScreenWriter::Rect> ScreenWriter::picture_rectangle(std::span<const Stretch> rows) const
{
    if (rows.empty()) {
        return std::nullopt;
    }
    const Rect rect{rows.front().row, rows.front().col, static_cast<int>(rows.size()),
                    static_cast<int>(rows.front().cells.size() / 2)};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].row != rect.top + static_cast<int>(i) || rows[i].col != rect.left ||
            static_cast<int>(rows[i].cells.size() / 2) != rect.width) {
            return std::nullopt;
        }
    }
    return rect;
}

// The attributes of the plain blanks that most cells show, commonest
// first, at most count of them: none in the default look, none bold,
// blinking or in reverse video.
std::vector<uint8_t> ScreenWriter::commonest_plain_blanks(std::span<const Stretch> rows, std::size_t count)
{
    std::array<int, 256> blanks{};
    for (const Stretch& row : rows) {
        for (std::size_t at = 0; at < row.cells.size(); at += 2) {
            blanks[row.cells[at + 1]] += glyphs_[row.cells[at]].blank ? 1 : 0;
        }
    }
    std::vector<uint8_t> found;
    for (int attr = 0; attr < 256; ++attr) {
        // The looks of attributes that show nowhere are not worked out.
        if (blanks[attr] == 0) {
            continue;
        }
        const TermStyle& style = look(static_cast<uint8_t>(attr)).style;
        if (!style.bold && !style.blink && !style.reverse && !(style == plain_.style)) {
            found.push_back(static_cast<uint8_t>(attr));
        }
    }
    std::stable_sort(found.begin(), found.end(), [&blanks](uint8_t a, uint8_t b) { return blanks[a] > blanks[b]; });
    found.resize(std::min(found.size(), count));
    return found;
}

// The rectangle from the first to the last row and column that show a
// blank in the attribute.
ScreenWriter::Rect ScreenWriter::blanks_span(std::span<const Stretch> rows, uint8_t attr)
{
    int top = INT_MAX, left = INT_MAX, bottom = -1, right = -1;
    for (const Stretch& row : rows) {
        for (std::size_t at = 0; at < row.cells.size(); at += 2) {
            if (row.cells[at + 1] == attr && glyphs_[row.cells[at]].blank) {
                const int col = row.col + static_cast<int>(at / 2);
                top = std::min(top, row.row);
                bottom = std::max(bottom, row.row);
                left = std::min(left, col);
                right = std::max(right, col);
            }
        }
    }
    return bottom < 0 ? Rect{} : Rect{top, left, bottom - top + 1, right - left + 1};
}

void ScreenWriter::fill_rows(const Look& in, const Rect& rect)
{
    set_look(in);
    for (int row = rect.top; row < rect.top + rect.height; ++row) {
        move_to(row, rect.left);
        out_ += filled(Filled::ech, rect.width);
    }
}

void ScreenWriter::write_erase(const Erase& erase)
{
    begin_drawing();
    const std::optional<Rect>& picture = erase.picture;
    const bool whole = picture && picture->top == 0 && picture->left == 0 && picture->height == rows_ &&
                       picture->width == cols_;
    const bool by_rows = picture && !whole && erase.outer != &plain_;
    set_look(by_rows ? plain_ : *erase.outer);
    at_.erased = erase.outer->style;
    at_.inner = {};
    if (!info_.clear.empty()) {
        out_ += info_.clear;
        at_.row = at_.col = 0;
        at_.position_known = true;
    } else {
        for (int row = 0; row < rows_; ++row) {
            move_to(row, 0);
            out_ += info_.el;
        }
    }
    if (by_rows) {
        fill_rows(*erase.outer, *picture);
    }
    if (erase.inner && erase.inner_rect.height > 0) {
        fill_rows(*erase.inner, erase.inner_rect);
        at_.inner = erase.inner_rect;
        at_.erased_inner = erase.inner->style;
    }
}

// Each row's changed cells as runs of one attribute.
void ScreenWriter::split_runs(std::span<const Stretch> rows)
{
    run_count_ = 0;
    for (const Stretch& row : rows) {
        const int count = static_cast<int>(row.cells.size() / 2);
        for (int i = 0; i < count;) {
            if (!changed(row, i)) {
                ++i;
                continue;
            }
            int end = i + 1;
            while (end < count && changed(row, end) && row.cells[static_cast<std::size_t>(end) * 2 + 1] ==
                                                         row.cells[static_cast<std::size_t>(i) * 2 + 1]) {
                ++end;
            }
            const auto from = static_cast<std::ptrdiff_t>(i) * 2;
            const auto to = static_cast<std::ptrdiff_t>(end) * 2;
            if (run_count_ == runs_.size()) {
                runs_.emplace_back();
            }
            Stretch& run = runs_[run_count_++];
            run.written = false;
            run.row = row.row;
            run.col = row.col + i;
            run.cells.assign(row.cells.begin() + from, row.cells.begin() + to);
            run.before.clear();
            if (!row.before.empty()) {
                run.before.assign(row.before.begin() + from, row.before.begin() + to);
            }
            i = end;
        }
    }
}

// The cells from the cursor up to a run, where other runs are still to
// write them, are written over with blanks now when that is shorter than
// moving over them; those runs write them again as they are to show.
void ScreenWriter::cover_gap(const Stretch& run)
{
    if (!at_.position_known || at_.row != run.row || at_.col >= run.col) {
        return;
    }
    const auto gap = static_cast<std::size_t>(run.col - at_.col);
    if (gap >= motion(run.row, run.col).size()) {
        return;
    }
    for (int col = at_.col; col < run.col; ++col) {
        const bool later = std::any_of(runs().begin(), runs().end(), [&](const Stretch& other) {
            return !other.written && other.row == run.row && col >= other.col &&
                   col < other.col + static_cast<int>(other.cells.size() / 2);
        });
        if (!later) {
            return;
        }
    }
    out_.append(gap, ' ');
    at_.col = run.col;
}

void ScreenWriter::write_runs()
{
    for (std::size_t left = run_count_; left > 0; --left) {
        Stretch* best = nullptr;
        std::pair<bool, std::size_t> least{true, SIZE_MAX};
        for (Stretch& run : runs()) {
            if (run.written) {
                continue;
            }
            const State start = at_;
            const std::size_t mark = out_.size();
            const bool other_look = !(at_.style_known && look(run.cells[1]).style == at_.style);
            cover_gap(run);
            write_stretch(run);
            const std::pair<bool, std::size_t> cost{other_look, out_.size() - mark};
            at_ = start;
            out_.resize(mark);
            if (cost < least) {
                least = cost;
                best = &run;
            }
        }
        cover_gap(*best);
        write_stretch(*best);
        best->written = true;
    }
}

// Many runs: those of one look go together, down the screen, first those
// in the look the terminal has, then each time those of the look that is
// cheapest to change to. A look's SGR then goes once, where from the top
// down it would go on every row that has it.
void ScreenWriter::write_grouped()
{
    std::size_t left = run_count_;
    while (left > 0) {
        const TermStyle style = next_style();
        for (Stretch& run : runs()) {
            if (!run.written && look(run.cells[1]).style == style) {
                cover_gap(run);
                write_stretch(run);
                run.written = true;
                --left;
            }
        }
    }
}

TermStyle ScreenWriter::next_style()
{
    std::array<bool, 256> tried{};
    std::pair<std::size_t, std::size_t> least{SIZE_MAX, SIZE_MAX};
    TermStyle style{};
    for (std::size_t i = 0; i < run_count_; ++i) {
        const uint8_t attr = runs_[i].cells[1];
        if (runs_[i].written || tried[attr]) {
            continue;
        }
        tried[attr] = true;
        const State start = at_;
        const std::size_t mark = out_.size();
        set_look(look(attr));
        const std::pair<std::size_t, std::size_t> cost{out_.size() - mark, i};
        at_ = start;
        out_.resize(mark);
        if (cost < least) {
            least = cost;
            style = look(attr).style;
        }
    }
    return style;
}

void ScreenWriter::write_stretch(const Stretch& stretch)
{
    const int row = stretch.row;
    const int col = stretch.col;
    const std::span<const uint8_t> cells = stretch.cells;
    const int count = static_cast<int>(cells.size() / 2);
    const auto next_change = [&](int i) {
        while (i < count && !changed(stretch, i)) {
            ++i;
        }
        return i;
    };
    // A run of blanks found too short to erase stays so to its end.
    int written_blanks_end = 0;
    for (int i = next_change(0); i < count;) {
        begin_drawing();
        const int from_cursor = at_.col - col;
        if (!(at_.position_known && at_.row == row && from_cursor >= 0 && from_cursor < i &&
              rewrite_gap(row, col, cells, from_cursor, i))) {
            move_to(row, col + i);
        }
        if (i >= written_blanks_end) {
            const int end = blank_run_end(cells, i);
            if (end > i) {
                if (erase_run(row, col, cells, i, end, next_change(end) < count)) {
                    i = next_change(end);
                    continue;
                }
                written_blanks_end = end;
            }
        }
        const auto at = static_cast<std::size_t>(i) * 2;
        write_cell(row, col + i, cells[at], cells[at + 1]);
        // The changed cells after it in the same attribute follow as they
        // are, up to the next blank that might be erased.
        for (++i; i < count && at_.position_known && changed(stretch, i); ++i) {
            const auto next = static_cast<std::size_t>(i) * 2;
            const Glyph& glyph = glyphs_[cells[next]];
            if (cells[next + 1] != cells[at + 1] || (glyph.blank && i >= written_blanks_end) ||
                (row == rows_ - 1 && col + i == cols_ - 1)) {
                break;
            }
            write_glyph(glyph);
        }
        i = next_change(i);
    }
}

void ScreenWriter::put_text(int row, int col, std::string_view text)
{
    write_pending();
    begin_drawing();
    move_to(row, col);
    set_look(plain_);
    set_line_drawing(false);
    out_ += text;
    at_.col += static_cast<int>(text.size());
    if (at_.col >= cols_) {
        at_.position_known = false;
    }
}

// The erase goes with the cells that follow it, so that its colours can be
// chosen for them.
void ScreenWriter::erase()
{
    write_pending();
    erase_pending_ = true;
}

void ScreenWriter::place_cursor(int row, int col, bool visible)
{
    cursor_row_ = row;
    cursor_col_ = col;
    cursor_visible_ = visible;
}

void ScreenWriter::sound_bell() { bell_ = true; }

void ScreenWriter::queue(std::string_view bytes)
{
    write_pending();
    out_ += bytes;
}

void ScreenWriter::update()
{
    write_pending();
    // Hidden or not, the cursor goes where the user's attention is: screen
    // readers and braille displays follow it.
    move_to(cursor_row_, cursor_col_);
    if (cursor_visible_) {
        if (at_.cursor_shown != Known::yes) {
            out_ += info_.cnorm;
            at_.cursor_shown = Known::yes;
        }
    } else if (at_.cursor_shown != Known::no && !info_.civis.empty()) {
        out_ += info_.civis;
        at_.cursor_shown = Known::no;
    }
    if (bell_) {
        out_ += info_.bel.empty() ? info_.flash : info_.bel;
        bell_ = false;
    }
    at_.drawing = false;
    if (!out_.empty()) {
        sink_(out_);
        out_.clear();
    }
}

}  // namespace host
