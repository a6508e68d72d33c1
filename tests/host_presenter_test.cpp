// What the host shows of the video store: glyphs and styles per cell, the
// screen's place in the terminal, the size notice, the cursor and the bell,
// on a surface that records what it was asked to show.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host/terminal/terminal.h"

namespace {

using host::Capabilities;
using host::ColorSupport;
using host::ShownCell;

// The tests check the host's display code in three parts: the glyph and style chosen for one cell,
// the presenter that puts a whole screen on a surface, and the numbering of colour pairs. In the
// presenter tests, characters go into a pc::TextMode screen, present() turns them into calls on
// this surface, and the test then reads the maps and counters those calls left behind. The surface
// also answers size(), so changing its rows and cols between two presents acts as a resize. A
// presenter remembers what happened at earlier presents, so the order of the calls matters within
// a test.
class RecordingSurface : public host::Surface {
public:
    int rows = 25;
    int cols = 80;
    std::map<std::pair<int, int>, ShownCell> cells;
    std::map<std::pair<int, int>, std::string> texts;
    int erases = 0;
    int resends = 0;
    int updates = 0;
    int bells = 0;
    // Counts bells sounded while updates is still zero. Since updates is not set back, this tells
    // the order only for the first present on a surface.
    int bells_before_update = 0;
    int row_puts = 0;
    int cursor_row = -1;
    int cursor_col = -1;
    bool cursor_visible = true;

    // A cell that was not put since the last erase comes back as '?', so a test that expects
    // another glyph there fails with a readable difference.
    ShownCell at(int row, int col) const
    {
        const auto found = cells.find({row, col});
        return found == cells.end() ? ShownCell{U'?', 0, {}} : found->second;
    }
    std::string text_at(int row, int col) const
    {
        const auto found = texts.find({row, col});
        return found == texts.end() ? std::string{} : found->second;
    }

    std::pair<int, int> size() override { return {rows, cols}; }
    // Drops the recorded contents as a terminal would, so nothing left from an earlier layout can
    // satisfy a check. The counters stay.
    void erase() override
    {
        ++erases;
        cells.clear();
        texts.clear();
    }
    void resend_all() override { ++resends; }
    // Each cell is stored under its own terminal position, the run's start column plus its index.
    // Putting a cell again replaces it, so cells.size() counts distinct positions and not puts.
    void put_row(int row, int col, std::span<const ShownCell> shown) override
    {
        ++row_puts;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            cells[{row, col + static_cast<int>(i)}] = shown[i];
        }
    }
    // The text is copied because the view may refer to a string that ends with the call.
    void put_text(int row, int col, std::string_view text) override { texts[{row, col}] = std::string(text); }
    void place_cursor(int row, int col, bool visible) override
    {
        cursor_row = row;
        cursor_col = col;
        cursor_visible = visible;
    }
    void sound_bell() override
    {
        ++bells;
        if (updates == 0) {
            ++bells_before_update;
        }
    }
    void update() override { ++updates; }
};

constexpr Capabilities UNICODE_256{true, ColorSupport::colors256, false};
constexpr Capabilities LINE_DRAWING_256{false, ColorSupport::colors256, false};

// ---------------------------------------------------------------------------
// Cells

struct GlyphCase {
    uint8_t byte;
    bool unicode;
    char32_t ch;
    // The terminal's line-drawing letter for the glyph, or 0 when there is none; ch then holds the
    // plain character.
    char line_drawing;
};

TEST(ShownCellGlyph, UnicodeInUtf8AndLineDrawingOrAsciiOtherwise)
{
    // One byte can give two answers: 0xC9 is the double corner in Unicode, but otherwise '+' with
    // the letter 'l', the single upper left corner. An accented letter such as 0x82 falls back to
    // its base letter and has no line-drawing letter.
    const GlyphCase cases[] = {
        {0xC9, true, U'╔', 0},  {0xC9, false, U'+', 'l'}, {0xB3, true, U'│', 0},  {0xB3, false, U'|', 'x'},
        {0xC4, false, U'-', 'q'}, {0x01, true, U'☺', 0},  {0x01, false, U'o', 0}, {0x82, true, U'é', 0},
        {0x82, false, U'e', 0}, {'A', false, U'A', 0},   {0x00, true, U' ', 0},
    };
    for (const GlyphCase& c : cases) {
        Capabilities caps = UNICODE_256;
        caps.unicode = c.unicode;
        const ShownCell cell = host::shown_cell(c.byte, 0x07, caps);
        // The byte is widened to int because a stream would print a uint8_t as a character.
        EXPECT_EQ(cell.ch, c.ch) << "byte " << int{c.byte} << " unicode " << c.unicode;
        EXPECT_EQ(cell.line_drawing, c.line_drawing) << "byte " << int{c.byte} << " unicode " << c.unicode;
    }
}

TEST(ShownCellStyle, TakesTheTerminalsColours)
{
    for (const ColorSupport support : {ColorSupport::colors8, ColorSupport::colors16, ColorSupport::colors256,
                                       ColorSupport::monochrome}) {
        for (const uint8_t attr : {0x07, 0x1E, 0x06, 0x70, 0x9E, 0x08}) {
            const Capabilities caps{true, support, false};
            EXPECT_EQ(host::shown_cell('x', attr, caps).style, host::term_style(attr, support))
                << "attr " << int{attr} << " support " << static_cast<int>(support);
        }
    }
}

TEST(ShownCellStyle, DirectColourTerminalsGetTheVgaPaletteItself)
{
    const Capabilities direct{true, ColorSupport::colors256, true};
    // The low four bits are the foreground and the next three the background: 0x16 is colour 6,
    // brown, on colour 1, blue.
    const ShownCell brown_on_blue = host::shown_cell('x', 0x16, direct);
    EXPECT_EQ(brown_on_blue.style.fg, 0xAA5500);
    EXPECT_EQ(brown_on_blue.style.bg, 0x0000AA);
    // Bit 7 is blink and not part of the background: 0x8F is white on black, blinking.
    const ShownCell blinking = host::shown_cell('x', 0x8F, direct);
    EXPECT_EQ(blinking.style.fg, 0xFFFFFF);
    EXPECT_TRUE(blinking.style.blink);
    // Black stays black but is never a palette number.
    EXPECT_GE(blinking.style.bg, 0x10);
    EXPECT_LE(blinking.style.bg, 0x030303);
}

TEST(ShownCellStyle, DirectColourDoesNotOverrideNoColour)
{
    const Capabilities direct_but_mono{true, ColorSupport::monochrome, true};
    EXPECT_EQ(host::shown_cell('x', 0x1E, direct_but_mono).style, host::term_style(0x1E, ColorSupport::monochrome));
}

// ---------------------------------------------------------------------------
// The presenter

class PresenterTest : public ::testing::Test {
protected:
    RecordingSurface surface;
    pc::TextMode screen;

    // A new presenter takes the terminal's content as unknown. It works on the fixture's surface,
    // so a test can change the size after making it.
    host::Presenter presenter(const Capabilities& caps = UNICODE_256) { return host::Presenter(surface, caps); }
};

TEST_F(PresenterTest, ShowsEveryCellWithItsGlyphAndStyle)
{
    screen.put(0, 0, 0xC9, 0x1E);
    screen.put(24, 79, 'Z', 0x4F);
    auto shown = presenter();
    shown.present(screen);
    EXPECT_EQ(surface.cells.size(), 25u * 80u);
    EXPECT_EQ(surface.at(0, 0), host::shown_cell(0xC9, 0x1E, UNICODE_256));
    EXPECT_EQ(surface.at(24, 79), host::shown_cell('Z', 0x4F, UNICODE_256));
    EXPECT_EQ(surface.updates, 1);
}

TEST_F(PresenterTest, TheInvisibleRowIsNeverShown)
{
    screen.put(25, 0, 'X', 0x07);
    // Forty rows leave room for row 25 below the screen, so its absence is not just for want of
    // space.
    surface.rows = 40;
    auto shown = presenter();
    shown.present(screen);
    for (const auto& [at, cell] : surface.cells) {
        EXPECT_NE(cell.ch, U'X') << "row " << at.first;
    }
}

// The terminal's size, and the place in it where the screen's top left cell must land.
struct LayoutCase {
    int rows;
    int cols;
    int top;
    int left;
};

TEST_F(PresenterTest, CentresTheScreenInALargerTerminal)
{
    // Half the spare space goes above and to the left, rounded down: 31 by 100 gives (31-25)/2 = 3
    // and (100-80)/2 = 10, while one spare row or column gives 0.
    const LayoutCase cases[] = {{25, 80, 0, 0}, {31, 100, 3, 10}, {26, 81, 0, 0}, {50, 200, 12, 60}};
    screen.put(0, 0, 'A', 0x07);
    screen.put(24, 79, 'B', 0x07);
    for (const LayoutCase& c : cases) {
        surface = RecordingSurface{};
        surface.rows = c.rows;
        surface.cols = c.cols;
        auto shown = presenter();
        shown.present(screen);
        EXPECT_EQ(surface.at(c.top, c.left).ch, U'A') << c.rows << "x" << c.cols;
        EXPECT_EQ(surface.at(c.top + 24, c.left + 79).ch, U'B') << c.rows << "x" << c.cols;
        EXPECT_EQ(surface.cells.size(), 25u * 80u);
    }
}

TEST_F(PresenterTest, ATerminalTooSmallShowsOnlyTheNotice)
{
    // One row short, one column short, and wide enough but far too low: either dimension alone
    // brings the notice.
    const std::pair<int, int> sizes[] = {{24, 80}, {25, 79}, {10, 200}};
    for (const auto& [rows, cols] : sizes) {
        surface = RecordingSurface{};
        surface.rows = rows;
        surface.cols = cols;
        auto shown = presenter();
        shown.present(screen);
        EXPECT_TRUE(surface.cells.empty());
        EXPECT_EQ(surface.text_at(0, 0), host::size_notice(rows, cols));
        EXPECT_FALSE(surface.cursor_visible);
    }
    // The arguments are rows, then columns, but the text gives columns first.
    EXPECT_EQ(host::size_notice(20, 60), "Quorvelle needs an 80x25 terminal; this one is 60x20");
}

TEST_F(PresenterTest, TheNoticeIsCutToANarrowTerminal)
{
    surface.rows = 5;
    surface.cols = 12;
    auto shown = presenter();
    shown.present(screen);
    // Even the short notice is too long for 12 columns, so its first 12 characters remain, up to
    // the comma.
    EXPECT_EQ(surface.text_at(0, 0), "Needs 80x25,");
    EXPECT_EQ(host::size_notice(10, 50), "Needs 80x25, is 50x10");
}

// The whole notice as long as it fits to the last column; one column less
// and the short one shows.
TEST_F(PresenterTest, TheNoticeAtItsBoundaryWidth)
{
    const std::string full = "Quorvelle needs an 80x25 terminal; this one is 52x10";
    // The widths 52 and 51 below rest on this length; if the wording changes, they must change
    // with it.
    ASSERT_EQ(full.size(), 52u);
    const std::pair<int, std::string> cases[] = {{52, full}, {51, "Needs 80x25, is 51x10"}};
    for (const auto& [cols, notice] : cases) {
        surface = RecordingSurface{};
        surface.rows = 10;
        surface.cols = cols;
        auto shown = presenter();
        shown.present(screen);
        EXPECT_EQ(surface.text_at(0, 0), notice) << cols << " columns";
    }
}

TEST_F(PresenterTest, EnlargingBringsTheScreenBackAndSizeChangesEraseOnlyThen)
{
    surface.rows = 20;
    surface.cols = 60;
    auto shown = presenter();
    shown.present(screen);
    EXPECT_EQ(surface.erases, 1);

    surface.rows = 25;
    surface.cols = 80;
    shown.present(screen);
    EXPECT_EQ(surface.erases, 2);
    EXPECT_TRUE(surface.texts.empty());
    EXPECT_EQ(surface.cells.size(), 25u * 80u);

    // Nothing changed: nothing is erased, so only changed cells go out.
    shown.present(screen);
    shown.present(screen);
    EXPECT_EQ(surface.erases, 2);
    // The one resend belongs to the first present; the resize erased the terminal but did not ask
    // for another.
    EXPECT_EQ(surface.resends, 1);
}

TEST_F(PresenterTest, RepaintResendsEverythingOnce)
{
    auto shown = presenter();
    shown.present(screen);
    EXPECT_EQ(surface.resends, 1);  // the terminal's content is unknown at the start
    shown.present(screen);
    EXPECT_EQ(surface.resends, 1);
    shown.repaint();
    shown.present(screen);
    EXPECT_EQ(surface.resends, 2);
    // A repaint erases as well as resends: once at the start and once for the request.
    EXPECT_EQ(surface.erases, 2);
    shown.present(screen);
    EXPECT_EQ(surface.resends, 2);
}

struct CursorCase {
    int row;
    int col;
    // The cursor's start register as the BIOS sets it; bit 5 decides whether it hides, so 0x3F
    // hides and 0x10 does not.
    uint8_t start;
    bool visible;
};

TEST_F(PresenterTest, TheBiosCursorIsTheTerminalCursor)
{
    const CursorCase cases[] = {
        {10, 20, 0x06, true},   // the normal underline shape
        {10, 20, 0x00, true},   // a block
        {10, 20, 0x20, false},  // bit 5: hidden
        {10, 20, 0x30, false},
        {10, 20, 0x3F, false},  // the Hercules way of hiding it
        {10, 20, 0x10, true},   // bit 4 alone does not hide it on a VGA
        {25, 0, 0x06, false},   // below the visible screen
        {0, 80, 0x06, false},
    };
    // The margins are (27-25)/2 = 1 row and (84-80)/2 = 2 columns, which the expected positions
    // add. They also leave room for row 25 and column 80 inside the terminal, so those cursors
    // must be hidden by the screen's limits and not the terminal's.
    surface.rows = 27;
    surface.cols = 84;
    for (const CursorCase& c : cases) {
        screen.cursor_row = c.row;
        screen.cursor_col = c.col;
        screen.cursor_start = c.start;
        auto shown = presenter();
        shown.present(screen);
        EXPECT_EQ(surface.cursor_visible, c.visible) << c.row << "," << c.col << " start " << int{c.start};
        // Where a hidden cursor is placed is left open.
        if (c.visible) {
            EXPECT_EQ(surface.cursor_row, 1 + c.row);
            EXPECT_EQ(surface.cursor_col, 2 + c.col);
        }
    }
}

TEST_F(PresenterTest, TheBellSoundsOnceWithTheNextPresentAfterTheScreen)
{
    auto shown = presenter();
    shown.ring_bell();
    EXPECT_EQ(surface.bells, 0);
    shown.present(screen);
    EXPECT_EQ(surface.bells, 1);
    // Zero here means that the update came before the bell.
    EXPECT_EQ(surface.bells_before_update, 0);
    shown.present(screen);
    EXPECT_EQ(surface.bells, 1);
}

TEST_F(PresenterTest, LineDrawingTerminalsGetLineDrawingLetters)
{
    screen.put(3, 4, 0xBB, 0x1F);
    auto shown = presenter(LINE_DRAWING_256);
    shown.present(screen);
    EXPECT_EQ(surface.at(3, 4).line_drawing, 'k');
}

// ---------------------------------------------------------------------------
// Colour pairs

struct PairRecorder {
    std::vector<std::tuple<int, int, int>> defined;
    bool refuse = false;
    // The callback holds a pointer to this recorder, so the recorder must stay in place and
    // outlive the ColourPairs that uses it. A refused definition returns false and is not
    // recorded.
    host::ColourPairs::Define define()
    {
        return [this](int pair, int fg, int bg) {
            if (refuse) {
                return false;
            }
            defined.emplace_back(pair, fg, bg);
            return true;
        };
    }
};

TEST(ColourPairs, EachCombinationGetsOnePairForGood)
{
    PairRecorder recorder;
    host::ColourPairs pairs(256, recorder.define());
    const int grey_on_black = pairs.pair_for(145, 16);
    const int yellow_on_blue = pairs.pair_for(227, 19);
    EXPECT_NE(grey_on_black, 0);
    EXPECT_NE(yellow_on_blue, 0);
    EXPECT_NE(grey_on_black, yellow_on_blue);
    EXPECT_EQ(pairs.pair_for(145, 16), grey_on_black);
    EXPECT_EQ(pairs.pair_for(19, 227), pairs.pair_for(19, 227));
    EXPECT_NE(pairs.pair_for(19, 227), yellow_on_blue);
    // Six requests name three combinations. Swapping foreground and background makes a new one;
    // asking again does not.
    EXPECT_EQ(recorder.defined.size(), 3u);
}

TEST(ColourPairs, DefaultColoursArePairZeroWithoutDefiningOne)
{
    PairRecorder recorder;
    host::ColourPairs pairs(256, recorder.define());
    EXPECT_EQ(pairs.pair_for(-1, -1), 0);
    EXPECT_TRUE(recorder.defined.empty());
}

TEST(ColourPairs, WhenPairsRunOutTheDefaultIsUsed)
{
    PairRecorder recorder;
    // A limit of 3 counts pair 0, which stands for the default colours, so only pairs 1 and 2 can
    // be defined. The third combination gets 0, and the first keeps its number afterwards.
    host::ColourPairs pairs(3, recorder.define());
    EXPECT_EQ(pairs.pair_for(1, 0), 1);
    EXPECT_EQ(pairs.pair_for(2, 0), 2);
    EXPECT_EQ(pairs.pair_for(3, 0), 0);
    EXPECT_EQ(pairs.pair_for(1, 0), 1);

    PairRecorder refusing;
    refusing.refuse = true;
    // There is plenty of room here, but the refused definition must also end in the default pair,
    // not in a number that was never set up.
    host::ColourPairs none(256, refusing.define());
    EXPECT_EQ(none.pair_for(1, 0), 0);
    EXPECT_EQ(none.pair_for(1, 0), 0);
}

}  // namespace
