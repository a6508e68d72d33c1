// The built program in a pseudo-terminal, given input that a terminal may
// send besides typed keys: pasted text, 8-bit control sequences, and an
// ESCDELAY out of range.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/e2e_program.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const std::string NUMBER_PROMPT = "  Enter a number between 0 - 255 : ";

// The paste's brackets as a terminal sends them once the program has
// turned bracketed paste on: with ESC, and as the C1 control CSI alone and
// in UTF-8.
struct Brackets {
    std::string begin;
    std::string end;
};
const Brackets BRACKETS[] = {
    {"\x1b[200~", "\x1b[201~"},
    {"\x9b" "200~", "\x9b" "201~"},
    {"\xc2\x9b" "200~", "\xc2\x9b" "201~"},
};

std::string pasted(const Brackets& brackets, const std::string& text) { return brackets.begin + text + brackets.end; }

// Text pasted at a menu chooses nothing: not one setting per letter.
TEST_F(Quorvelle, APasteAtAMenuChoosesNothing)
{
    start_at_main_screen();
    for (const Brackets& brackets : BRACKETS) {
        term->send(pasted(brackets, "CYR\r\x1b"));
    }
    press("L", "Line Spacing Menu");  // a key typed after the pastes is a key
    EXPECT_FALSE(term->screen_contains("Color Menu"));
    EXPECT_FALSE(term->screen_contains("Printing Style Menu"));
    EXPECT_EQ(hex(printed()), hex({}));
}

// Over a slow link one paste may arrive in parts seconds apart, cut
// anywhere, its start too: the letters of the later parts choose no
// colour either.
TEST_F(Quorvelle, APasteInPartsFiveSecondsApartChoosesNothing)
{
    start_at_main_screen();
    press("C", "Color Menu");
    term->send(BRACKETS[0].begin.substr(0, 4));
    std::this_thread::sleep_for(2s);
    term->send(BRACKETS[0].begin.substr(4) + "RB");
    std::this_thread::sleep_for(5s);
    term->send("VY" + BRACKETS[0].end);
    escape_until([&] { return !term->screen_contains("Color Menu"); });
    press("L", "Line Spacing Menu");
    EXPECT_EQ(hex(printed()), hex({}));
}

// A paste's start whose end never comes (the terminal was cut off) holds
// the keys only for a while (5.5 s): a key typed 7 s later is a key again.
TEST_F(Quorvelle, APasteWhoseEndNeverComesGivesTheKeysBack)
{
    start_at_main_screen();
    press("C", "Color Menu");
    term->send(BRACKETS[0].begin + "R");
    std::this_thread::sleep_for(7s);
    press("Y", "Color Menu");
    expect_printed({0x1B, 0x72, 0x04});
}

// In the number dialog a pasted line is typed, as the keys would be; its
// Enter ends the line.
TEST_F(Quorvelle, APastedLineIsTypedInTheNumberDialog)
{
    start_at_main_screen();
    press("L", "Line Spacing Menu");
    press("8", NUMBER_PROMPT);
    term->send(pasted(BRACKETS[0], "1"));
    ASSERT_TRUE(term->wait_for_text(NUMBER_PROMPT + "1")) << term->describe_end();
    term->send(pasted(BRACKETS[2], "2\r"));
    expect_printed({0x1B, 0x33, 0x0C});
    wait_for_bar("n/180 inch spacing ");
}

// Up from a terminal in 8-bit mode moves the bar; it is not the letter A,
// which would send ESC 5 here.
TEST_F(Quorvelle, An8BitUpIsUpNotALetter)
{
    start_at_main_screen();
    press("Y", "Printing Style Menu");
    term->send("\x9b" "A");
    term->send("\xc2\x9b" "A");
    term->send("\xc2\x8f" "A");
    term->send("A");
    expect_printed({0x1B, 0x35});
}

// An ESCDELAY far too long is taken as the longest delay, a second: Esc
// still leaves the menus.
TEST_F(Quorvelle, AnEscDelayOutOfRangeStillLetsEscEndTheProgram)
{
    start_at_main_screen({{"ESCDELAY", "2147483647"}});
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    expect_given_back();
}

}  // namespace
