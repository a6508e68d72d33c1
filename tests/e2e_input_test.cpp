// The built program in a pseudo-terminal, given input that a terminal may
// send besides typed keys: pasted text, 8-bit control sequences, and an
// ESCDELAY out of range, and keys cut by a slow link.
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

// A slow link between the terminal and the program: a key's bytes cut
// at a point, the rest held back for a while.
struct Cut {
    std::string bytes;
    std::size_t at;
    std::chrono::milliseconds gap;
    const char* bar_after;
};

void send_cut(PtyTerminal& term, const Cut& cut)
{
    term.send(cut.bytes.substr(0, cut.at));
    std::this_thread::sleep_for(cut.gap);
    term.send(cut.bytes.substr(cut.at));
}

// Cursor keys cut by the link at every point (right after the ESC by
// 40 ms, leaving the test's own sleep some slack under load below the
// 60 ms Esc delay; past their introducer by 50 ms and by a second) move
// the bar in the colour menu, where each letter of their sequences would
// send a colour: nothing reaches the printer. At the main menu the cut
// Esc ends nothing.
TEST_F(Quorvelle, KeysCutByASlowLinkMoveTheBarAndSendNothing)
{
    start_at_main_screen();
    send_cut(*term, {"\x1b[B", 1, 40ms, "Line spacing"});
    wait_for_bar("Line spacing");
    term->send("\x1b[A");
    wait_for_bar("re-Initialize");
    press("C", "Color Menu");
    const Cut cuts[] = {
        {"\x1b[B", 1, 40ms, "Red"},        {"\x1b[B", 2, 50ms, "Blue"},
        {"\x1bOB", 1, 40ms, "Violet"},     {"\x1bOB", 2, 50ms, "Yellow"},
        {"\x1b[A", 1, 16ms, "Violet"},     {"\x1b[A", 2, 16ms, "Blue"},
        {"\x1b[F", 1, 40ms, "Green"},      {"\x1b[H", 2, 50ms, "blacK"},
        {"\x1bOF", 1, 40ms, "Green"},      {"\x1bOH", 2, 50ms, "blacK"},
        {"\x1b[1;2B", 1, 40ms, "Red"},     {"\x1b[1;2B", 2, 50ms, "Blue"},
        {"\x1b[1;2B", 3, 50ms, "Violet"},  {"\x1b[1;2B", 4, 50ms, "Yellow"},
        {"\x1b[1;2B", 5, 50ms, "Orange"},  {"\x1b[1;2A", 3, 1000ms, "Yellow"},
        {"\x1b[A", 2, 1000ms, "Violet"},   {"\x1bOA", 2, 1000ms, "Blue"},
        {"\x9b" "A", 1, 50ms, "Red"},      {"\xc2\x9b" "A", 1, 50ms, "blacK"},
        {"\xc2\x8f" "B", 2, 50ms, "Red"}, {"\x1b\x1b[B", 1, 40ms, "Blue"},
    };
    for (const Cut& cut : cuts) {
        send_cut(*term, cut);
        ASSERT_TRUE(term->wait_until([&] { return bar_on(cut.bar_after); }))
            << testing::PrintToString(cut.bytes) << " cut after " << cut.at << ": " << bar_on(cut.bar_after).message();
    }
    EXPECT_TRUE(term->screen_contains("Color Menu"));
    escape_until([&] { return !term->screen_contains("Color Menu"); });
    EXPECT_FALSE(term->exited());
    EXPECT_EQ(hex(printed()), hex({}));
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
