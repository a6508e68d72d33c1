// The screen writer's bytes read by a terminal emulator (libvterm): after
// each of the program's own screens (the main menu, bar moves, a submenu,
// the printer pop-up, a repaint after a resize) the emulated screen is the
// video store, cell for cell and colours included, on each terminal type
// and colour mode; and a main-menu bar move costs the bytes it should.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vterm.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "input/keyboard.h"
#include "platform/fake/fake_pc.h"
#include "platform/host/terminal/screen_writer.h"
#include "platform/host/terminal/terminal.h"
#include "platform/us_keyboard.h"
#include "screen/video.h"
#include "screen/window.h"
#include "support/vterm_callbacks.h"

// From libtinfo; its header names every capability as a macro, which would
// clash with names here.
extern "C" int setupterm(const char* term, int fd, int* status);

namespace {

using host::Capabilities;
using host::ColorSupport;

struct TerminalCase {
    const char* name;
    const char* term;
    bool unicode;
    const char* no_color;
};

// Each colour mode, the line-drawing set (with colours and with bold for
// the bright ones), and terminals whose sequences differ from xterm's (the
// console's cursor; screen's and tmux's missing bce, without and with 256
// colours).
const TerminalCase TERMINALS[] = {
    {"xterm_256color", "xterm-256color", true, nullptr},
    {"xterm_8_colours", "xterm", true, nullptr},
    {"xterm_16color", "xterm-16color", true, nullptr},
    // xterm-direct itself writes a colour space (38:2::r:g:b), which this
    // emulator misreads; its sibling writes the same colours without.
    {"xterm_direct", "xterm-direct2", true, nullptr},
    {"no_color", "xterm-256color", true, "1"},
    {"vt100_without_colours", "vt100", true, nullptr},
    {"line_drawing_outside_utf8", "xterm-256color", false, nullptr},
    {"line_drawing_at_8_colours", "xterm", false, nullptr},
    {"linux_console", "linux", true, nullptr},
    {"screen", "screen", true, nullptr},
    {"tmux_256color", "tmux-256color", true, nullptr},
};

// The terminfo entry of a terminal type, read as the program reads it.
host::TermInfo entry_of(const char* term)
{
    int status = 0;
    if (setupterm(term, STDOUT_FILENO, &status) != 0) {
        ADD_FAILURE() << "no terminfo entry for " << term;
        return {};
    }
    return host::read_terminfo();
}

// The program's screens on the scripted PC, one each time it waits for a
// key: the main menu, Down, Up, Down (bar moves), Enter (a submenu), Esc,
// Up, "I" with the printer not ready (the pop-up), a key (the command
// goes), Esc (the end).
std::vector<pc::TextMode> program_screens(bool monochrome)
{
    video_info = VideoInfo{};
    window_system = WindowSystem{};
    fake::FakePc pc;
    if (monochrome) {
        pc.use_monochrome_vga();
    }
    std::vector<pc::TextMode> screens;
    pc.on_key_wait = [&] { screens.push_back(pc.screen); };
    pc.printer_statuses = {0x10, 0x90};
    pc.press({KEY_DOWN, KEY_UP, KEY_DOWN, KEY_ENTER, KEY_ESC, KEY_UP, pc::us_key_for_char('I'), KEY_ENTER, KEY_ESC});
    app_main();
    return screens;
}

const std::vector<pc::TextMode>& screens(bool monochrome)
{
    static const std::vector<pc::TextMode> colour = program_screens(false);
    static const std::vector<pc::TextMode> mono = program_screens(true);
    return monochrome ? mono : colour;
}

// What a VT100 line-drawing letter shows as.
char32_t line_drawing_glyph(char letter)
{
    static const std::map<char, char32_t> glyphs = {
        {'`', U'◆'}, {'a', U'▒'}, {'f', U'°'}, {'g', U'±'}, {'j', U'┘'}, {'k', U'┐'}, {'l', U'┌'},
        {'m', U'└'}, {'n', U'┼'}, {'q', U'─'}, {'t', U'├'}, {'u', U'┤'}, {'v', U'┴'}, {'w', U'┬'},
        {'x', U'│'}, {'y', U'≤'}, {'z', U'≥'}, {'{', U'π'}, {'}', U'£'}, {'~', U'·'},
    };
    const auto found = glyphs.find(letter);
    return found == glyphs.end() ? 0 : found->second;
}

// An emulated terminal fed by a writer for one terminal type.
class Emulated {
public:
    Emulated(const TerminalCase& c, int rows = 25, int cols = 80)
        : info_(entry_of(c.term)), caps_(host::terminal_capabilities(info_, c.unicode, c.no_color)),
          vt_(vterm_new(rows, cols)), writer_(info_, caps_, [this](std::string_view bytes) { take(bytes); }),
          presenter_(writer_)
    {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_reset(screen_, 1);
        writer_.set_size(rows, cols);
    }
    ~Emulated() { vterm_free(vt_); }
    Emulated(const Emulated&) = delete;
    Emulated& operator=(const Emulated&) = delete;

    const Capabilities& caps() const { return caps_; }
    const host::TermInfo& info() const { return info_; }
    host::Presenter& presenter() { return presenter_; }
    // Bytes from elsewhere: what ran before, the terminal's hand-over.
    void receive(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    std::size_t bytes() const { return bytes_; }
    int writes() const { return writes_; }
    // Every byte the writer sent.
    const std::string& output() const { return output_; }

    void resize(int rows, int cols)
    {
        vterm_set_size(vt_, rows, cols);
        writer_.set_size(rows, cols);
    }

    // Every cell of the screen at (top, left) against the store, and the
    // cursor; the differences, at most a few.
    std::string differences(const pc::TextMode& screen, int top = 0, int left = 0) const
    {
        std::string found;
        int count = 0;
        for (int row = 0; row < screen.rows(); ++row) {
            for (int col = 0; col < screen.cols(); ++col) {
                const std::string difference = cell_difference(screen, row, col, top, left);
                if (!difference.empty() && ++count <= 5) {
                    found += "(" + std::to_string(row) + "," + std::to_string(col) + ") " + difference + "\n";
                }
            }
        }
        // A terminal that cannot hide the cursor shows it all along.
        const bool visible = !screen.cursor_hidden() || info_.civis.empty();
        VTermPos at{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &at);
        if (cursor_visible_ != visible) {
            found += "cursor visible " + std::to_string(cursor_visible_) + "\n";
        } else if (on_screen(screen) && (at.row != top + screen.cursor_row || at.col != left + screen.cursor_col)) {
            // Hidden too: screen readers follow it.
            found += "cursor at " + std::to_string(at.row) + "," + std::to_string(at.col) + "\n";
        }
        return count > 5 ? found + std::to_string(count) + " cells differ\n" : found;
    }

    static bool on_screen(const pc::TextMode& screen)
    {
        return screen.cursor_row >= 0 && screen.cursor_row < screen.rows() && screen.cursor_col >= 0 &&
               screen.cursor_col < screen.cols();
    }

    VTermScreenCell cell(int row, int col) const
    {
        VTermScreenCell raw{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &raw);
        return raw;
    }

private:
    void take(std::string_view bytes)
    {
        bytes_ += bytes.size();
        output_ += bytes;
        ++writes_;
        vterm_input_write(vt_, bytes.data(), bytes.size());
    }

    std::string colour_difference(const VTermColor& got, int wanted, bool foreground) const
    {
        const char* which = foreground ? "fg " : "bg ";
        if (wanted < 0) {
            const bool is_default = foreground ? VTERM_COLOR_IS_DEFAULT_FG(&got) : VTERM_COLOR_IS_DEFAULT_BG(&got);
            return is_default ? "" : std::string(which) + "not the default";
        }
        if (caps_.direct_colour && caps_.colours == ColorSupport::colors256) {
            const int rgb = (got.rgb.red << 16) | (got.rgb.green << 8) | got.rgb.blue;
            return VTERM_COLOR_IS_RGB(&got) && rgb == wanted ? "" : std::string(which) + std::to_string(rgb);
        }
        return VTERM_COLOR_IS_INDEXED(&got) && got.indexed.idx == wanted
                   ? ""
                   : std::string(which) + std::to_string(got.indexed.idx) + " wanted " + std::to_string(wanted);
    }

    std::string cell_difference(const pc::TextMode& screen, int row, int col, int top, int left) const
    {
        const host::ShownCell wanted = host::shown_cell(screen.char_at(row, col), screen.attr_at(row, col), caps_);
        const VTermScreenCell got = cell(top + row, left + col);
        const char32_t drawn = wanted.line_drawing ? line_drawing_glyph(wanted.line_drawing) : 0;
        const char32_t ch = drawn ? drawn : wanted.ch;
        const char32_t shown = got.chars[0] == 0 ? U' ' : static_cast<char32_t>(got.chars[0]);
        std::string difference;
        if (shown != ch) {
            difference += "char " + std::to_string(shown) + " wanted " + std::to_string(ch) + " ";
        }
        difference += colour_difference(got.fg, wanted.style.fg, true);
        difference += colour_difference(got.bg, wanted.style.bg, false);
        // This emulator erases in the present background colour; a
        // terminal without bce erases in its default one.
        if (!info_.bce && wanted.style.bg >= 0 && got.chars[0] == 0) {
            difference += " erased, which shows the default background here";
        }
        if (got.attrs.bold != wanted.style.bold || got.attrs.blink != wanted.style.blink ||
            got.attrs.reverse != wanted.style.reverse) {
            difference += " attributes";
        }
        return difference;
    }

    static int property(VTermProp prop, VTermValue* value, void* user)
    {
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            static_cast<Emulated*>(user)->cursor_visible_ = value->boolean != 0;
        }
        return 1;
    }

    static inline const VTermScreenCallbacks callbacks = screen_callbacks(&property);

    host::TermInfo info_;
    Capabilities caps_;
    VTerm* vt_;
    VTermScreen* screen_ = nullptr;
    host::ScreenWriter writer_;
    host::Presenter presenter_;
    bool cursor_visible_ = true;
    std::size_t bytes_ = 0;
    std::string output_;
    int writes_ = 0;
};

class WriterOnTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(WriterOnTerminal, EachScreenOfTheProgramShowsAsTheStoreHoldsIt)
{
    Emulated emulated(GetParam());
    const auto& shown = screens(emulated.caps().colours == ColorSupport::monochrome);
    ASSERT_GE(shown.size(), 9u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int writes = emulated.writes();
        emulated.presenter().present(shown[i]);
        EXPECT_EQ(emulated.differences(shown[i]), "") << "screen " << i;
        EXPECT_LE(emulated.writes(), writes + 1) << "screen " << i;
    }
}

// Each update starts from the attributes and place the last one left, which
// the order of its runs depends on: down and up again, several times.
TEST_P(WriterOnTerminal, BarMovesOneAfterAnotherShowAsTheStoreHoldsThem)
{
    Emulated emulated(GetParam());
    const auto& shown = screens(emulated.caps().colours == ColorSupport::monochrome);
    emulated.presenter().present(shown.at(0));
    for (std::size_t move = 0; move < 6; ++move) {
        const pc::TextMode& screen = shown.at(move % 2 == 0 ? 1 : 2);
        emulated.presenter().present(screen);
        EXPECT_EQ(emulated.differences(screen), "") << "move " << move;
    }
}

// Small updates in mixed attributes, which go run by run: each cell is
// (row, col, character, attribute).
struct CellChange {
    int row;
    int col;
    uint8_t ch;
    uint8_t attr;
};

const std::vector<std::vector<CellChange>> SMALL_CHANGES = {
    // Two rows of alternating attributes.
    {{5, 10, 'a', 0x1F}, {5, 11, 'b', 0x4E}, {5, 12, 'c', 0x1F}, {5, 13, 'd', 0x4E}, {6, 10, 'e', 0x4E},
     {6, 11, 'f', 0x1F}, {6, 12, 'g', 0x4E}},
    // A line-drawing glyph and a letter between two runs of one attribute.
    {{3, 2, 'x', 0x1E}, {3, 3, 0xC4, 0x17}, {3, 4, 'y', 0x1E}, {3, 5, 0xB3, 0x1E}, {3, 6, 'z', 0x1E}},
    // Blanks to erase around a letter, and blanks in another background.
    {{10, 0, ' ', 0x07}, {10, 1, ' ', 0x07}, {10, 2, ' ', 0x07}, {10, 3, ' ', 0x07}, {10, 4, ' ', 0x07},
     {10, 5, 'Q', 0x70}, {10, 6, ' ', 0x07}, {10, 7, ' ', 0x07}, {10, 8, ' ', 0x07}, {10, 9, ' ', 0x07},
     {11, 70, ' ', 0x40}, {11, 71, ' ', 0x40}, {11, 72, ' ', 0x40}, {11, 73, ' ', 0x40}, {11, 79, ' ', 0x40}},
    // The last column, and the last cell of the screen.
    {{0, 79, 'r', 0x2F}, {0, 78, 's', 0x1F}, {24, 79, 't', 0x2F}, {24, 77, 'u', 0x2F}, {24, 78, 'v', 0x1F}},
    // A bright border and then normal text, and back: at 8 colours each
    // change from bold goes by a reset, after which the line-drawing set
    // must be off for the text.
    {{4, 10, 0xC4, 0x1E}, {4, 11, 0xBF, 0x1E}, {4, 12, 'n', 0x17}, {4, 13, 'o', 0x17}, {4, 14, 0xB3, 0x17},
     {4, 15, 'p', 0x1F}, {4, 16, 0xDA, 0x07}},
    // Three rows, each in two attributes, the same letters again.
    {{7, 30, 'A', 0x1F}, {7, 31, 'B', 0x1E}, {8, 30, 'A', 0x1E}, {8, 31, 'B', 0x1F}, {9, 31, 'A', 0x1F},
     {9, 30, 'B', 0x1E}},
};

TEST_P(WriterOnTerminal, SmallChangesInMixedAttributesShowAsTheStoreHoldsThem)
{
    Emulated emulated(GetParam());
    const auto& shown = screens(emulated.caps().colours == ColorSupport::monochrome);
    const pc::TextMode& base = shown.at(0);
    emulated.presenter().present(base);
    for (std::size_t i = 0; i < SMALL_CHANGES.size(); ++i) {
        pc::TextMode changed = base;
        for (const CellChange& cell : SMALL_CHANGES[i]) {
            changed.put(cell.row, cell.col, cell.ch, cell.attr);
        }
        emulated.presenter().present(changed);
        EXPECT_EQ(emulated.differences(changed), "") << "change " << i;
        emulated.presenter().present(base);
        EXPECT_EQ(emulated.differences(base), "") << "change " << i << " undone";
    }
}

// Rows of runs in two attributes with unchanged cells between, where the
// cheapest order jumps over a run still to be written or over unchanged
// cells right after one: a for a changed cell in one attribute, b in the
// other, . for a cell left as it is. The first row starts at column 30
// of row 12 (among the menu's items), the others below it.
const std::vector<std::vector<std::string_view>> RUN_ROWS = {
    {"ab.a"},
    {"a.b.a"},
    {"aa.bb.aa"},
    {"a.bab.b"},
    {"ab..ba"},
    {"abba.ab"},
    {"a.bbbb.a"},
    {"b.a.b"},
    {"aaab.a"},
    {"a..b.a..b"},
    {"ab.a", "b.ab"},
    {"a.b", ".ab", "b.a"},
    {"bbb.a", "a", "..b"},
    // More rows than go run by run, the cheapest first: one attribute
    // after another across them.
    {"ab.a", "b.ab", "a.b", ".ab"},
    {"a.b.a", "b", "ab", "ba", "a..b"},
    {"aaaa", "....b", "ab", "...a", "b..b", "a"},
};

TEST_P(WriterOnTerminal, RowsOfRunsInTwoAttributesShowAsTheStoreHoldsThem)
{
    constexpr int TOP = 12;
    constexpr int LEFT = 30;
    Emulated emulated(GetParam());
    const auto& shown = screens(emulated.caps().colours == ColorSupport::monochrome);
    const pc::TextMode& base = shown.at(0);
    emulated.presenter().present(base);
    for (const uint8_t attr_a : {0x1F, 0x4E}) {
        for (std::size_t i = 0; i < RUN_ROWS.size(); ++i) {
            const uint8_t attr_b = attr_a == 0x1F ? 0x4E : 0x1D;
            pc::TextMode changed = base;
            for (std::size_t row = 0; row < RUN_ROWS[i].size(); ++row) {
                const std::string_view cells = RUN_ROWS[i][row];
                for (std::size_t col = 0; col < cells.size(); ++col) {
                    if (cells[col] != '.') {
                        changed.put(TOP + static_cast<int>(row), LEFT + static_cast<int>(col),
                                    static_cast<uint8_t>('K' + col), cells[col] == 'a' ? attr_a : attr_b);
                    }
                }
            }
            emulated.presenter().present(changed);
            EXPECT_EQ(emulated.differences(changed), "") << "rows " << i << " from " << int(attr_a);
            emulated.presenter().present(base);
            EXPECT_EQ(emulated.differences(base), "") << "rows " << i << " undone";
        }
    }
}

// A screen of blanks in one attribute, with a letter in another: the
// blanks may come from an erase only where an erase can give their look
// (not bold, blinking or reversed ones).
TEST_P(WriterOnTerminal, AScreenOfBlanksInOneAttributeShowsAsTheStoreHoldsIt)
{
    for (const uint8_t attr : {0x07, 0x1F, 0x9E, 0x70, 0x8F}) {
        Emulated emulated(GetParam());
        pc::TextMode blanks = screens(false).at(0);
        for (int row = 0; row < blanks.rows(); ++row) {
            for (int col = 0; col < blanks.cols(); ++col) {
                blanks.put(row, col, ' ', attr);
            }
        }
        blanks.put(12, 40, 'Q', 0x4E);
        emulated.presenter().present(blanks);
        EXPECT_EQ(emulated.differences(blanks), "") << int(attr);
    }
}

TEST_P(WriterOnTerminal, AfterAResizeTheScreenIsRepaintedCentred)
{
    Emulated emulated(GetParam());
    const auto& shown = screens(emulated.caps().colours == ColorSupport::monochrome);
    const pc::TextMode& popup = shown.at(7);
    emulated.presenter().present(shown.at(0));
    emulated.resize(30, 100);
    emulated.presenter().present(popup);
    EXPECT_EQ(emulated.differences(popup, 2, 10), "");
    for (const auto& [row, col] : {std::pair{0, 0}, {1, 99}, {29, 0}, {15, 5}, {15, 95}}) {
        const VTermScreenCell outside = emulated.cell(row, col);
        EXPECT_TRUE(outside.chars[0] == 0 || outside.chars[0] == ' ') << row << "," << col;
        EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&outside.bg)) << row << "," << col;
    }
    // And back: the whole screen again at the top left.
    emulated.resize(25, 80);
    emulated.presenter().present(popup);
    EXPECT_EQ(emulated.differences(popup), "");
}

TEST_P(WriterOnTerminal, AfterTheTerminalWasLentEverythingIsSentAgain)
{
    Emulated emulated(GetParam());
    const auto& shown = screens(emulated.caps().colours == ColorSupport::monochrome);
    emulated.presenter().present(shown.at(0));
    const std::size_t first_frame = emulated.bytes();
    emulated.presenter().repaint();
    emulated.presenter().present(shown.at(0));
    EXPECT_GE(emulated.bytes() - first_frame, first_frame / 2);
    EXPECT_EQ(emulated.differences(shown.at(0)), "");
}

INSTANTIATE_TEST_SUITE_P(Terminals, WriterOnTerminal, ::testing::ValuesIn(TERMINALS),
                         [](const auto& info) { return std::string(info.param.name); });

// The attributes an SGR sequence turns on, colour numbers aside.
std::vector<int> sgr_attributes(std::string_view parameters)
{
    std::vector<int> numbers;
    std::size_t at = 0;
    while (at <= parameters.size()) {
        const std::size_t end = std::min(parameters.find(';', at), parameters.size());
        numbers.push_back(std::atoi(std::string(parameters.substr(at, end - at)).c_str()));
        at = end + 1;
    }
    std::vector<int> attributes;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] == 38 || numbers[i] == 48) {
            i += i + 1 < numbers.size() && numbers[i + 1] == 2 ? 4 : 2;
        } else {
            attributes.push_back(numbers[i]);
        }
    }
    return attributes;
}

// A screen of blanks that show bold, blinking or in reverse video: an erase
// gives only colours (on xterm; this emulator's keeps the attributes too,
// so the look alone would not tell), so none is erased in such a look.
struct EraseLookCase {
    TerminalCase terminal;
    uint8_t attr;
};

class EraseLook : public ::testing::TestWithParam<EraseLookCase> {};

TEST_P(EraseLook, IsNeverBoldBlinkingOrReversed)
{
    const EraseLookCase& c = GetParam();
    Emulated emulated(c.terminal);
    pc::TextMode blanks = screens(false).at(0);
    for (int row = 0; row < blanks.rows(); ++row) {
        for (int col = 0; col < blanks.cols(); ++col) {
            blanks.put(row, col, ' ', c.attr);
        }
    }
    blanks.put(12, 40, 'Q', 0x4E);
    emulated.presenter().present(blanks);
    EXPECT_EQ(emulated.differences(blanks), "");
    const std::string& out = emulated.output();
    const std::size_t clear = out.find(emulated.info().clear);
    ASSERT_NE(clear, std::string::npos);
    ASSERT_GT(clear, 0u);
    const std::size_t sgr = out.rfind("\x1b[", clear - 1);
    ASSERT_NE(sgr, std::string::npos);
    const std::size_t end = out.find('m', sgr);
    ASSERT_LT(end, clear);
    for (const int attribute : sgr_attributes(std::string_view(out).substr(sgr + 2, end - sgr - 2))) {
        EXPECT_TRUE(attribute != 1 && attribute != 5 && attribute != 7) << "erased in SGR " << attribute;
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, EraseLook,
                         ::testing::Values(EraseLookCase{TERMINALS[0], 0x9E}, EraseLookCase{TERMINALS[1], 0x1F},
                                           EraseLookCase{TERMINALS[1], 0xC7}, EraseLookCase{TERMINALS[4], 0x70}),
                         [](const auto& info) {
                             return std::string(info.param.terminal.name) + "_" + std::to_string(info.param.attr);
                         });

// ---------------------------------------------------------------------------
// The order of a few rows: run by run, the cheapest next each time, where
// the whole screen's order (one attribute after another across all rows)
// would take more; the whole screen's counts above pin the other way
// round. Over the main menu, two rows of the given cells (row, col,
// character, attribute).
struct TwoRowCase {
    const char* name;
    std::vector<CellChange> cells;
    std::size_t bytes;  // exact
};

class TwoRows : public ::testing::TestWithParam<TwoRowCase> {};

TEST_P(TwoRows, GoInTheShorterOrder)
{
    const TwoRowCase& c = GetParam();
    Emulated emulated(TERMINALS[0]);
    const pc::TextMode& base = screens(false).at(0);
    emulated.presenter().present(base);
    pc::TextMode changed = base;
    for (const CellChange& cell : c.cells) {
        changed.put(cell.row, cell.col, cell.ch, cell.attr);
    }
    const std::size_t before = emulated.bytes();
    emulated.presenter().present(changed);
    EXPECT_EQ(emulated.bytes() - before, c.bytes);
    EXPECT_EQ(emulated.differences(changed), "");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TwoRows,
    ::testing::Values(
        // Alternating attributes, the same on both rows.
        TwoRowCase{"Alternating",
                   {{5, 10, 'a', 0x1F}, {5, 12, 'c', 0x4E}, {5, 14, 'e', 0x1F}, {6, 10, 'f', 0x4E},
                    {6, 12, 'g', 0x1F}, {6, 14, 'h', 0x4E}},
                   73},
        // Runs of two cells and of one.
        TwoRowCase{"UnevenRuns",
                   {{5, 10, 'a', 0x1F}, {5, 11, 'b', 0x1F}, {5, 12, 'c', 0x4E}, {6, 10, 'd', 0x4E},
                    {6, 11, 'e', 0x1F}, {6, 12, 'f', 0x1F}},
                   63}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The bytes of a bar move

struct MoveCase {
    TerminalCase terminal;
    std::size_t bytes;  // exact
    std::size_t aim;
};

class BarMove : public ::testing::TestWithParam<MoveCase> {};

// Down from the first item of the main menu, after a Down and an Up: what
// each further move costs.
TEST_P(BarMove, CostsItsBytesInOneWrite)
{
    const MoveCase& c = GetParam();
    Emulated emulated(c.terminal);
    const auto& shown = screens(emulated.caps().colours == ColorSupport::monochrome);
    for (std::size_t i = 0; i < 3; ++i) {
        emulated.presenter().present(shown.at(i));
    }
    const std::size_t before = emulated.bytes();
    const int writes = emulated.writes();
    emulated.presenter().present(shown.at(3));
    EXPECT_EQ(emulated.bytes() - before, c.bytes);
    EXPECT_LE(emulated.bytes() - before, c.aim);
    EXPECT_EQ(emulated.writes(), writes + 1);
    EXPECT_EQ(emulated.differences(shown.at(3)), "");
}

INSTANTIATE_TEST_SUITE_P(ColourModes, BarMove,
                         ::testing::Values(MoveCase{TERMINALS[0], 66, 100}, MoveCase{TERMINALS[1], 54, 65},
                                           MoveCase{TERMINALS[4], 45, 57}),
                         [](const auto& info) { return std::string(info.param.terminal.name); });

// ---------------------------------------------------------------------------
// The bytes of the whole screen

struct WholeScreenCase {
    TerminalCase terminal;
    std::size_t first;    // the first frame, exact
    std::size_t resized;  // after a resize to 30 x 100, exact
    std::size_t first_aim;
    std::size_t resized_aim;
};

class WholeScreen : public ::testing::TestWithParam<WholeScreenCase> {};

// The main menu's first frame, the same again after the terminal was lent
// (a repaint costs what the first frame does), and after a resize, where
// the screen is centred and the rest of the terminal stays blank.
TEST_P(WholeScreen, CostsItsBytesInOneWrite)
{
    const WholeScreenCase& c = GetParam();
    Emulated emulated(c.terminal);
    const pc::TextMode& main_menu = screens(emulated.caps().colours == ColorSupport::monochrome).at(0);
    emulated.presenter().present(main_menu);
    const std::size_t first = emulated.bytes();
    EXPECT_EQ(first, c.first);
    EXPECT_LE(first, c.first_aim);
    emulated.presenter().repaint();
    emulated.presenter().present(main_menu);
    EXPECT_LE(emulated.bytes() - first, first) << "a repaint";
    EXPECT_GE(emulated.bytes() - first, first - 20) << "a repaint";
    emulated.resize(30, 100);
    const std::size_t before = emulated.bytes();
    emulated.presenter().present(main_menu);
    EXPECT_EQ(emulated.bytes() - before, c.resized);
    EXPECT_LE(emulated.bytes() - before, c.resized_aim);
    EXPECT_EQ(emulated.writes(), 3);
    EXPECT_EQ(emulated.differences(main_menu, 2, 10), "");
}

INSTANTIATE_TEST_SUITE_P(ColourModes, WholeScreen,
                         ::testing::Values(WholeScreenCase{TERMINALS[0], 1902, 2060, 3200, 3200},
                                           WholeScreenCase{TERMINALS[2], 1828, 1986, 2094, 2885},
                                           WholeScreenCase{TERMINALS[1], 1927, 2087, 2200, 2885},
                                           WholeScreenCase{TERMINALS[4], 2413, 2406, 2500, 2885},
                                           WholeScreenCase{TERMINALS[10], 3385, 3362, 3600, 3600}),
                         [](const auto& info) { return std::string(info.param.terminal.name); });

// In windows larger than the screen the picture stands centred in blanks
// of the default colours, and its first frame costs little more than in a
// window of its own size (whiptail's takes 2174 bytes at 43x132, 2426 at
// 100x300, as make bench measures).
struct LargerWindowCase {
    int rows;
    int cols;
    std::size_t bytes;  // exact
};

class LargerWindow : public ::testing::TestWithParam<LargerWindowCase> {};

TEST_P(LargerWindow, TheFirstFrameIsThePictureCentredInDefaultBlanks)
{
    const LargerWindowCase& c = GetParam();
    Emulated emulated(TERMINALS[0]);
    emulated.resize(c.rows, c.cols);
    const pc::TextMode& main_menu = screens(false).at(0);
    emulated.presenter().present(main_menu);
    EXPECT_EQ(emulated.bytes(), c.bytes);
    const int top = (c.rows - 25) / 2;
    const int left = (c.cols - 80) / 2;
    EXPECT_EQ(emulated.differences(main_menu, top, left), "");
    for (const auto& [row, col] : {std::pair{0, 0}, {top - 1, c.cols - 1}, {top, left - 1}, {top + 12, left + 80},
                                   {top + 24, c.cols - 1}, {top + 25, left}, {c.rows - 1, 0}}) {
        const VTermScreenCell outside = emulated.cell(row, col);
        EXPECT_TRUE(outside.chars[0] == 0 || outside.chars[0] == ' ') << row << "," << col;
        EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&outside.bg)) << row << "," << col;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargerWindow,
                         ::testing::Values(LargerWindowCase{43, 132, 2078}, LargerWindowCase{100, 300, 2086}),
                         [](const auto& info) {
                             return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

// ---------------------------------------------------------------------------
// What the signal handlers send

TEST(PreparedHandover, EnteringSavesTheCursorAndTurnsOnPasteAndLeavingUndoesBoth)
{
    const host::TermInfo xterm = entry_of("xterm-256color");
    const host::Handover handover = host::prepared_handover(xterm, true, 25);
    EXPECT_EQ(handover.enter, xterm.sc + xterm.smcup + host::drawing_modes(xterm, 25) + "\x1b[?2004h");
    EXPECT_EQ(handover.leave,
              xterm.sgr0 + xterm.op + xterm.cnorm + xterm.rmcup + xterm.rc + xterm.ed + "\x1b[?2004l");
    // Nothing at the end asks the terminal anything.
    EXPECT_EQ((handover.enter + handover.leave).find("\x1b[6n"), std::string::npos);
}

// The last picture stays; the shell's prompt goes to the start of the last
// row of the terminal as it is now, cleared in the default colours.
TEST(PreparedHandover, WithoutAnAlternateScreenTheCursorGoesToTheClearedLastRow)
{
    const host::TermInfo linux_console = entry_of("linux");
    for (const int rows : {25, 40}) {
        const host::Handover handover = host::prepared_handover(linux_console, true, rows);
        EXPECT_EQ(handover.leave.find(linux_console.rc), std::string::npos);
        const std::string last_row = host::with_params(linux_console.cup, rows - 1, 0) + linux_console.el;
        EXPECT_EQ(handover.leave, linux_console.sgr0 + linux_console.op + linux_console.cnorm + last_row +
                                      "\x1b[?2004l");
        EXPECT_NE(handover.enter.find("\x1b[?2004h"), std::string::npos);
    }
    // Without colours the colours are not reset.
    const host::TermInfo vt100 = entry_of("vt100");
    EXPECT_EQ(host::prepared_handover(vt100, false, 25).leave.find("39;49"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Modes left behind by what ran before (a command at the prompt, a pager
// killed half-way), which change where text lands: once the terminal is
// taken, every screen of the program shows as the store holds it.

struct LeftMode {
    const char* name;
    const char* bytes;
};

const LeftMode LEFT_MODES[] = {
    {"scroll region", "\x1b[5;10r"},
    {"origin mode in a scroll region", "\x1b[5;10r\x1b[?6h"},
    {"insert mode", "\x1b[4h"},
    {"autowrap off", "\x1b[?7l"},
    {"line drawing as the first set", "\x1b(0"},
    {"shifted out to line drawing", "\x1b)0\x0e"},
    {"all of them", "\x1b[5;10r\x1b[?6h\x1b[4h\x1b[?7l\x1b(0\x1b)0\x0e"},
};

class TakenTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TakenTerminal, ModesLeftBehindAreSetAsTheWriterDraws)
{
    for (const LeftMode& mode : LEFT_MODES) {
        SCOPED_TRACE(mode.name);
        Emulated emulated(GetParam());
        const bool colour = emulated.caps().colours != ColorSupport::monochrome;
        emulated.receive(mode.bytes);
        emulated.receive(host::prepared_handover(emulated.info(), colour, 25).enter);
        const auto& shown = screens(!colour);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            emulated.presenter().present(shown[i]);
            ASSERT_EQ(emulated.differences(shown[i]), "") << "screen " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, TakenTerminal, ::testing::ValuesIn(TERMINALS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
