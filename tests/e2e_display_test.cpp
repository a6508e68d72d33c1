// The built program on other displays: a terminal without colours
// (NO_COLOR), one without bce, and windows larger and smaller than 80 x 25.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>
#include <string>
#include <utility>

#include "support/e2e_program.h"

namespace {

using namespace e2e;

// ---------------------------------------------------------------------------
// Monochrome

TEST_F(Quorvelle, NoColorShowsNoColoursAndTheBarInReverseVideo)
{
    start_at_main_screen({{"NO_COLOR", "1"}});
    Differences coloured;
    for (int row = 0; row < ROWS; ++row) {
        for (int col = 0; col < COLS; ++col) {
            const Cell cell = term->cell(row, col);
            if (cell.fg.kind != Colour::Kind::default_colour || cell.bg.kind != Colour::Kind::default_colour) {
                coloured.add(at(row, col) + " shows " + describe(cell));
            }
        }
    }
    EXPECT_TRUE(coloured.none()) << coloured.text();

    const auto bar_in_reverse = [&](int row) {
        for (int col = 33; col < 33 + 14; ++col) {
            if (!term->cell(row, col).reverse) {
                return false;
            }
        }
        return !term->cell(row, 32).reverse && !term->cell(row, 47).reverse;
    };
    EXPECT_TRUE(bar_in_reverse(10)) << describe(term->cell(10, 33));
    EXPECT_FALSE(term->cell(11, 33).reverse);
    EXPECT_TRUE(term->cell(2, 36).bold) << "the title stands out: " << describe(term->cell(2, 36));
    EXPECT_TRUE(term->cell(3, 30).blink);

    term->send("\x1b[B");
    EXPECT_TRUE(term->wait_until([&] { return bar_in_reverse(11); })) << term->describe_end();
    EXPECT_FALSE(term->cell(10, 33).reverse);
}

// ---------------------------------------------------------------------------
// A terminal whose erases leave the default colours (no bce), as tmux's:
// every screen still shows in its colours (each of the program's colours
// is a cube colour there, none the default, so no cell may be erased), a
// full repaint too.

Differences default_backgrounds(const PtyTerminal& term, int top, int left)
{
    Differences found;
    for (int row = top; row < top + ROWS; ++row) {
        for (int col = left; col < left + COLS; ++col) {
            const Cell cell = term.cell(row, col);
            if (cell.bg.kind == Colour::Kind::default_colour || cell.erased) {
                found.add(at(row, col) + " shows " + describe(cell) + (cell.erased ? ", erased" : ""));
            }
        }
    }
    return found;
}

TEST_F(Quorvelle, ATerminalWithoutBceShowsTheScreensInTheirColours)
{
    start_at_main_screen({{"TERM", "tmux-256color"}});
    const Differences first = main_screen_differences();
    EXPECT_TRUE(first.none()) << first.text();
    EXPECT_TRUE(default_backgrounds(*term, 0, 0).none()) << default_backgrounds(*term, 0, 0).text();
    press("C", "Color Menu");
    wait_for_bar("blacK ");
    EXPECT_TRUE(default_backgrounds(*term, 0, 0).none()) << default_backgrounds(*term, 0, 0).text();
    term->resize(30, 100);
    ASSERT_TRUE(term->wait_until([&] {
        const auto caption = term->find_text("Written by");
        return caption && caption->first == 2 + ROWS - 1;
    })) << term->describe_end();
    wait_for_bar("blacK ");
    EXPECT_TRUE(default_backgrounds(*term, 2, 10).none()) << default_backgrounds(*term, 2, 10).text();
    escape_until([&] { return !term->screen_contains("Color Menu"); });
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
}

// ---------------------------------------------------------------------------
// The window's size

// A scrolling region left smaller than the terminal would keep the user's
// shell from scrolling its last rows after the program ends.
class ScrollingRegion : public Quorvelle, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(ScrollingRegion, AnyTheProgramSetsCoversTheWholeTerminal)
{
    const auto [rows, cols] = GetParam();
    start(launch({}, rows, cols));
    wait_for_main_screen((rows - ROWS) / 2, (cols - COLS) / 2);
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    const std::regex region("\x1b\\[([0-9]*);([0-9]*)r");
    const std::string& output = term->output();
    for (auto it = std::sregex_iterator(output.begin(), output.end(), region); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str(), "1");
        EXPECT_EQ((*it)[2].str(), std::to_string(rows));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScrollingRegion, ::testing::Values(std::pair{25, 80}, std::pair{30, 100}));

TEST_F(Quorvelle, ALargerTerminalShowsTheScreenCentred)
{
    constexpr int TALL = 30;
    constexpr int WIDE = 100;
    constexpr int TOP = (TALL - ROWS) / 2;
    constexpr int LEFT = (WIDE - COLS) / 2;
    start(launch({}, TALL, WIDE));
    wait_for_main_screen(TOP, LEFT);
    const Differences differences = main_screen_differences(TOP, LEFT);
    EXPECT_TRUE(differences.none()) << differences.text();
    Differences around;
    for (int row = 0; row < TALL; ++row) {
        for (int col = 0; col < WIDE; ++col) {
            const bool inside = row >= TOP && row < TOP + ROWS && col >= LEFT && col < LEFT + COLS;
            if (!inside && !blank_in_default_colours(term->cell(row, col))) {
                around.add(at(row, col) + " shows " + describe(term->cell(row, col)));
            }
        }
    }
    EXPECT_TRUE(around.none()) << around.text();

    // The number dialog's cursor stands after its prompt, moved with the screen.
    press("L", "Line Spacing Menu");
    press("8", "Enter a number");
    EXPECT_TRUE(term->wait_until([&] {
        const pty::Cursor cursor = term->cursor();
        return cursor.visible && cursor.row == TOP + 23 && cursor.col == LEFT + 51;
    })) << "cursor at " << at(term->cursor().row, term->cursor().col);
    term->send("7\r");
    expect_printed({0x1B, 0x33, 0x07});
    EXPECT_TRUE(term->wait_until([&] { return !term->cursor().visible; }));
    escape_until([&] { return main_screen_characters_at(TOP, LEFT); });
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    expect_given_back();
}

TEST_F(Quorvelle, ASmallerTerminalShowsANoticeUntilItIsLargeEnough)
{
    start(launch({}, 20, 70));
    ASSERT_TRUE(term->wait_for_text("Quorvelle needs an 80x25 terminal")) << term->describe_end();
    EXPECT_EQ(term->find_text("Quorvelle needs an 80x25 terminal"), (std::pair{0, 0}));
    EXPECT_FALSE(term->screen_contains("re-Initialize"));
    EXPECT_FALSE(term->cursor().visible);

    term->resize(ROWS, COLS);
    wait_for_main_screen();
    EXPECT_FALSE(term->screen_contains("needs an 80x25"));
    const Differences differences = main_screen_differences();
    EXPECT_TRUE(differences.none()) << differences.text();

    // Smaller again while it runs: keys typed while the menus cannot be
    // seen are dropped, so none of them chose anything.
    term->resize(20, 70);
    ASSERT_TRUE(term->wait_for_text("Quorvelle needs an 80x25 terminal")) << term->describe_end();
    term->send("IL");
    // Time for the program to read them while it is still small; no screen
    // change would tell.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    term->resize(30, 100);
    wait_for_main_screen(2, 10);
    term->send("C");
    ASSERT_TRUE(term->wait_for_text("Color Menu")) << term->describe_end();
    EXPECT_EQ(term->find_text("Quorvelle"), (std::pair{2 + 2, 10 + 36}));
    wait_for_bar("blacK ");
    EXPECT_EQ(hex(printed()), hex({}));
}

// ---------------------------------------------------------------------------
// An 80 x 24 window, the default of most terminals: the screen without its
// top row, which holds only the paper's tractor line.

// The main screen's rows from the second on, from the terminal's top row.
Differences short_main_screen_differences(const PtyTerminal& term, int left)
{
    Differences differences;
    for (int row = 1; row < ROWS; ++row) {
        for (int col = 0; col < COLS; ++col) {
            const Cell cell = term.cell(row - 1, left + col);
            if (!shows(cell, golden_char(row, col), golden_attr(row, col))) {
                differences.add(at(row - 1, left + col) + " shows " + describe(cell));
            }
        }
    }
    return differences;
}

TEST_F(Quorvelle, An80x24WindowShowsAllButTheTopTractorRow)
{
    const std::string top_row = pty::utf8(golden_char(1, 20)) + pty::utf8(golden_char(1, 21));
    for (const int cols : {COLS, 100}) {
        const int left = (cols - COLS) / 2;
        start(launch({}, ROWS - 1, cols));
        ASSERT_TRUE(term->wait_until([&] { return short_main_screen_differences(*term, left).none(); }))
            << short_main_screen_differences(*term, left).text();
        EXPECT_FALSE(term->screen_contains("needs an 80x25"));
        EXPECT_EQ(term->find_text("Quorvelle"), (std::pair{1, left + 36})) << "the title, a row higher";
        // The whole way round: a submenu, a number dialog at the foot, back.
        press("L", "Line Spacing Menu");
        press("8", "Enter a number");
        EXPECT_TRUE(term->wait_until([&] {
            const pty::Cursor cursor = term->cursor();
            return cursor.visible && cursor.row == 22 && cursor.col == left + 51;
        })) << "cursor at " << at(term->cursor().row, term->cursor().col);
        term->send("7\r");
        expect_printed({0x1B, 0x33, 0x07});
        escape_until([&] { return !term->screen_contains("Line Spacing Menu"); });
        wait_for_bar("Line spacing ");
        EXPECT_EQ(term->find_text("Quorvelle"), (std::pair{1, left + 36}));
        escape_until([&] { return term->exited(); });
        expect_exit_status(0);
        expect_given_back();
        std::filesystem::remove(capture_path());
    }
}

// Smaller than 80 x 24, the notice says how to go on; Ctrl-C ends there as
// it does at a prompt, and any other key is dropped (none chose anything).
TEST_F(Quorvelle, BelowEightyByTwentyFourTheNoticeOffersCtrlC)
{
    for (const auto& [rows, cols] : {std::pair{ROWS - 2, COLS}, std::pair{ROWS - 1, COLS - 1}}) {
        start(launch({}, rows, cols));
        ASSERT_TRUE(term->wait_for_text("enlarge the window to 80x25, or press Ctrl-C to quit"))
            << term->describe_end();
        EXPECT_EQ(term->find_text("Quorvelle needs an 80x25 terminal"), (std::pair{0, 0}));
        EXPECT_EQ(term->find_text("enlarge the window"), (std::pair{1, 0}));
        term->send("\x1bqI\r");
        term->send("\x03");
        expect_exit_status(130);
        expect_given_back();
        EXPECT_EQ(hex(printed()), hex({}));
    }
}

// ---------------------------------------------------------------------------
// The cursor where the user's attention is, for screen readers and braille
// displays that follow it: hidden, on the first letter of the item under
// the bar in every menu, moved with it; at the typing point in a dialog; on
// the message's first character while the pop-up shows. On 80 x 25 and on
// 80 x 24, where everything stands a row higher.

class Attention : public Quorvelle, public ::testing::WithParamInterface<int> {
protected:
    int shift() const { return GetParam() == ROWS ? 0 : -1; }

    // The bar's first cell: bright white on red, the topmost and leftmost.
    std::optional<std::pair<int, int>> bar_start() const
    {
        for (int row = 0; row < term->rows(); ++row) {
            for (int col = 0; col < term->cols(); ++col) {
                const Cell cell = term->cell(row, col);
                if (cell.ch != U' ' && is_cube(cell.fg, 0x0F) && is_cube(cell.bg, 0x04)) {
                    return std::pair{row, col};
                }
            }
        }
        return std::nullopt;
    }

    ::testing::AssertionResult cursor_hidden_at(std::pair<int, int> place) const
    {
        const pty::Cursor cursor = term->cursor();
        if (cursor.visible || cursor.row != place.first || cursor.col != place.second) {
            return ::testing::AssertionFailure() << "cursor at " << at(cursor.row, cursor.col)
                                                 << (cursor.visible ? " shown" : " hidden") << ", wanted hidden at "
                                                 << at(place.first, place.second);
        }
        return ::testing::AssertionSuccess();
    }

    // The cursor on the bar's first letter, and where that is.
    std::pair<int, int> expect_cursor_on_bar(const std::string& why)
    {
        std::pair<int, int> place{-1, -1};
        EXPECT_TRUE(term->wait_until([&] {
            const auto bar = bar_start();
            place = bar.value_or(place);
            return bar && cursor_hidden_at(*bar);
        })) << why << ": " << cursor_hidden_at(place).message() << "\n" << term->screen_text();
        return place;
    }

    // Sends a key that moves the bar away from where it was; where it went.
    std::pair<int, int> after_move(const char* key, std::pair<int, int> from, const std::string& why)
    {
        term->send(key);
        EXPECT_TRUE(term->wait_until([&] { return bar_start() && *bar_start() != from; })) << why;
        return expect_cursor_on_bar(why);
    }
};

TEST_P(Attention, InEveryMenuTheCursorIsOnTheBarsItem)
{
    start(launch({}, GetParam(), COLS));
    const std::pair<int, int> first = expect_cursor_on_bar("main menu");
    EXPECT_EQ(first, (std::pair{10 + shift(), 33})) << "on re-Initialize's r";
    const std::pair<int, int> second = after_move("\x1b[B", first, "main menu after Down");
    EXPECT_EQ(second.second, first.second);
    EXPECT_GT(second.first, first.first);
    EXPECT_EQ(after_move("\x1b[A", second, "main menu after Up"), first);
    for (const auto& [key, title] : {std::pair{"L", "Line Spacing Menu"}, {"C", "Color Menu"},
                                     {"Y", "Printing Style Menu"}, {"E", "Printer Enhancement Menu"},
                                     {"O", "Odds & Ends Menu"}, {"B", "Special IBM Codes Menu"},
                                     {"F", "Printer Character Fonts Menu"}}) {
        press(key, title);
        const std::pair<int, int> opened = expect_cursor_on_bar(title);
        after_move("\x1b[B", opened, std::string(title) + " after Down");
        escape_until([&] { return !term->screen_contains(title); });
        expect_cursor_on_bar("main menu again");
    }
    press("L", "Line Spacing Menu");
    press("8", "Enter a number");
    EXPECT_TRUE(term->wait_until([&] {
        const pty::Cursor cursor = term->cursor();
        return cursor.visible && cursor.row == 23 + shift() && cursor.col == 51;
    })) << "cursor at " << at(term->cursor().row, term->cursor().col);
    term->send("7\r");
    expect_printed({0x1B, 0x33, 0x07});
    expect_cursor_on_bar("the menu after the dialog");
}

TEST_P(Attention, AtTheMessageTheCursorIsOnItsText)
{
    start(launch({{"QUORVELLE_PRINTER", (dir / "lp").string()}}, GetParam(), COLS));
    expect_cursor_on_bar("main menu");
    const char* not_ready = " Make sure printer is ON and ON LINE! ";
    press("I", not_ready);
    const auto message = term->find_text(not_ready);
    ASSERT_TRUE(message);
    EXPECT_TRUE(term->wait_until([&] { return cursor_hidden_at(*message); })) << cursor_hidden_at(*message).message();
    EXPECT_EQ(message->first, 10 + shift() + 2) << "two rows under the menu's first row, as on 25 rows";
    // A key looks again; the printer is still missing, so the message and
    // the cursor on it come back.
    const int bells = term->bells();
    term->send(" ");
    ASSERT_TRUE(term->wait_until([&] { return term->bells() > bells; })) << term->describe_end();
    EXPECT_TRUE(term->wait_until([&] { return cursor_hidden_at(*message); })) << cursor_hidden_at(*message).message();
}

INSTANTIATE_TEST_SUITE_P(Heights, Attention, ::testing::Values(ROWS, ROWS - 1),
                         [](const auto& info) { return std::to_string(info.param) + "_rows"; });

}  // namespace
