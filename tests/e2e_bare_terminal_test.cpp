// The built program on terminals without an alternate screen (the Linux
// console, vt100): the earlier screen cannot come back, so at the end the
// program's last picture stays and the cursor waits for the shell's prompt
// at the start of the last row, which is cleared.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "support/e2e_program.h"

namespace {

using namespace e2e;

struct BareEnd {
    const char* term;
    int signal;  // sent, or else Esc
};

void PrintTo(const BareEnd& c, std::ostream* out) { *out << c.term << (c.signal ? " signal" : " Esc"); }

class BareTerminal : public Quorvelle, public ::testing::WithParamInterface<BareEnd> {};

TEST_P(BareTerminal, TheLastPictureStaysAndTheCursorWaitsAtTheStartOfTheClearedLastRow)
{
    start_at_main_screen({{"TERM", GetParam().term}});
    if (GetParam().signal) {
        term->signal(GetParam().signal);
    } else {
        escape_until([&] { return term->exited(); });
    }
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    term->pump();
    for (int row = 0; row < ROWS - 1; ++row) {
        for (int col = 0; col < COLS; ++col) {
            ASSERT_EQ(term->cell(row, col).ch, golden_char(row, col)) << at(row, col) << "\n" << term->screen_text();
        }
    }
    EXPECT_EQ(term->row_text(ROWS - 1), std::string(COLS, ' '));
    const pty::Cursor cursor = term->cursor();
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.row, ROWS - 1);
    EXPECT_EQ(cursor.col, 0);
    EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
    EXPECT_FALSE(bracketed_paste_on(term->output()));
}

INSTANTIATE_TEST_SUITE_P(Ends, BareTerminal,
                         ::testing::Values(BareEnd{"linux", 0}, BareEnd{"linux", SIGTERM}, BareEnd{"vt100", 0},
                                           BareEnd{"vt100", SIGHUP}),
                         [](const auto& info) {
                             return std::string(info.param.term) + (info.param.signal ? "_Signal" : "_Esc");
                         });

// On 80 x 24 the picture stands without its top row: that is what stays,
// over the cleared last row.
TEST_F(Quorvelle, OnABareEightyByTwentyFourTerminalThePictureWithoutItsTopRowStays)
{
    start(launch({{"TERM", "linux"}}, ROWS - 1, COLS));
    const auto shown_from_row_1 = [&](int last_row) {
        for (int row = 0; row <= last_row; ++row) {
            for (int col = 0; col < COLS; ++col) {
                if (term->cell(row, col).ch != golden_char(row + 1, col)) {
                    return false;
                }
            }
        }
        return true;
    };
    ASSERT_TRUE(term->wait_until([&] { return shown_from_row_1(ROWS - 2); })) << term->screen_text();
    escape_until([&] { return term->exited(); });
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    term->pump();
    EXPECT_TRUE(shown_from_row_1(ROWS - 3)) << term->screen_text();
    EXPECT_EQ(term->row_text(ROWS - 2), std::string(COLS, ' '));
    const pty::Cursor cursor = term->cursor();
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.row, ROWS - 2);
    EXPECT_EQ(cursor.col, 0);
    EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
}

}  // namespace
