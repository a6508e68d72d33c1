// The built program on other displays: a terminal without colours
// (NO_COLOR), one without bce, and windows larger and smaller than 80 x 25.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
