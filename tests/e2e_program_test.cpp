// The built program in a pseudo-terminal, as its users meet it: the main
// screen in its colours, menu walks typed as a terminal sends the keys and
// the bytes they print, the number dialog, the ways out and what they leave
// behind, and the settings and terminals it refuses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/e2e_program.h"

namespace {

using namespace e2e;

// Some VGA colours, as the palette of the PC gives them.
constexpr Rgb WHITE{0xFF, 0xFF, 0xFF};
constexpr Rgb BLUE{0x00, 0x00, 0xAA};
constexpr Rgb YELLOW{0xFF, 0xFF, 0x55};
constexpr Rgb RED{0xAA, 0x00, 0x00};
constexpr Rgb MAGENTA{0xFF, 0x55, 0xFF};
constexpr Rgb CYAN{0x00, 0xAA, 0xAA};
constexpr Rgb DARK_GREY{0x55, 0x55, 0x55};
constexpr Rgb BLACK{0x00, 0x00, 0x00};
constexpr Rgb LIGHT_GREY{0xAA, 0xAA, 0xAA};

// What xterm shows for an entry of its colour cube or grey ramp; emulators
// differ in their own tables, so the colour is taken from the number.
std::optional<Rgb> xterm_rgb(const Colour& colour)
{
    constexpr uint8_t LEVELS[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
    if (colour.kind != Colour::Kind::indexed || colour.index < 16 || colour.index > 255) {
        return std::nullopt;  // the first sixteen follow the terminal's theme
    }
    if (colour.index >= 232) {
        const auto grey = static_cast<uint8_t>(8 + 10 * (colour.index - 232));
        return Rgb{grey, grey, grey};
    }
    const int cube = colour.index - 16;
    return Rgb{LEVELS[cube / 36], LEVELS[cube / 6 % 6], LEVELS[cube % 6]};
}

// The cube's steps are at least 28h apart: within 10h on every channel is
// the VGA colour as near as 256 colours come to it.
bool near(const Colour& colour, const Rgb& vga)
{
    const auto shown = xterm_rgb(colour);
    const auto close = [](uint8_t a, uint8_t b) { return std::abs(int{a} - int{b}) <= 0x10; };
    return shown && close(shown->r, vga.r) && close(shown->g, vga.g) && close(shown->b, vga.b);
}

// ---------------------------------------------------------------------------
// The main screen

TEST_F(Quorvelle, TheMainScreenIsTheGoldenPictureInTheVgaColours)
{
    start_at_main_screen();
    const Differences differences = main_screen_differences();
    EXPECT_TRUE(differences.none()) << differences.text();
    EXPECT_FALSE(term->cursor().visible);
    EXPECT_TRUE(term->alternate_screen());
    EXPECT_FALSE(term->mouse_reporting_seen());
    EXPECT_TRUE(fs::exists(capture_path())) << "file:PATH is created";
    EXPECT_EQ(hex(printed()), hex({}));
}

struct KeyCells {
    const char* what;
    const char* text;
    int row;
    int col;
    Rgb fg;
    Rgb bg;
    bool blink;
};

TEST_F(Quorvelle, KeyCellsShowTheirColours)
{
    const KeyCells cases[] = {
        {"title", "Quorvelle", 2, 36, WHITE, BLUE, false},
        {"subtitle", "Rovivu Zuvirav Aravav", 3, 30, YELLOW, BLUE, true},
        {"title box border", "╓───", 1, 20, YELLOW, BLUE, false},
        {"title box shadow", "  ", 2, 61, DARK_GREY, BLACK, false},
        {"menu border", "╒═══", 8, 30, YELLOW, BLUE, false},
        {"bar", "re-Initialize ", 10, 33, WHITE, RED, false},
        {"selection letter", "L", 11, 33, WHITE, BLUE, false},
        {"item text", "ine spacing", 11, 34, MAGENTA, BLUE, false},
        {"unselectable item", "RESERVED", 18, 33, CYAN, BLUE, false},
        {"menu shadow", "  ", 9, 51, DARK_GREY, BLACK, false},
        {"shadow along the bottom", "  ", 22, 32, DARK_GREY, BLACK, false},
        {"paper", " o|", 0, 5, BLACK, LIGHT_GREY, false},
        {"caption", "Written by the Quorvelle developers", 24, 11, BLACK, LIGHT_GREY, false},
    };
    start_at_main_screen();
    for (const KeyCells& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u32string text = decode_utf8(c.text);
        for (int i = 0; i < static_cast<int>(text.size()); ++i) {
            const Cell cell = term->cell(c.row, c.col + i);
            EXPECT_EQ(cell.ch, text[static_cast<std::size_t>(i)]) << at(c.row, c.col + i) << ": " << describe(cell);
            EXPECT_TRUE(near(cell.fg, c.fg)) << at(c.row, c.col + i) << ": " << describe(cell);
            EXPECT_TRUE(near(cell.bg, c.bg)) << at(c.row, c.col + i) << ": " << describe(cell);
            EXPECT_EQ(cell.blink, c.blink) << at(c.row, c.col + i);
        }
    }
}

// ---------------------------------------------------------------------------
// Menu walks: keys as a terminal sends them, each waited for until the bar
// stands where it should; then the printer's bytes, the bar still on the
// item, and Esc back out to the end.

struct Move {
    std::string keys;
    std::string bar;  // the item under the bar afterwards
};

struct Walk {
    const char* name;
    std::vector<Move> moves;
    Bytes printed;
    int menus_to_leave;  // Esc presses to the end of the program
};

const Walk WALKS[] = {
    {"SelectionLetters", {{"C", "blacK "}, {"R", "Red   "}}, {0x1B, 0x72, 0x01}, 2},
    {"LowerCaseLetters", {{"c", "blacK "}, {"r", "Red   "}}, {0x1B, 0x72, 0x01}, 2},
    {"XtermCursorKeys", {{"C", "blacK "}, {"\x1b[B", "Red   "}, {"\r", "Red   "}}, {0x1B, 0x72, 0x01}, 2},
    {"ApplicationCursorKeys", {{"C", "blacK "}, {"\x1bOB", "Red   "}, {"\r", "Red   "}}, {0x1B, 0x72, 0x01}, 2},
    // End in its VT220 form, then Up over the unselectable RESERVED.
    {"Vt220EndAndUpSkippingReserved",
     {{"\x1b[4~", "oSshell"},
      {"\x1b[A", "Odds & Ends   "},
      {"\r", "Half speed        On "},
      {"B", "sound Beeper        "}},
     {0x07},
     2},
    {"Vt220HomeAfterApplicationEnd",
     {{"\x1bOF", "oSshell"}, {"\x1b[1~", "re-Initialize "}, {"\r", "re-Initialize "}},
     {0x1B, 0x40},
     1},
    {"TwoColumnMenuRightArrow",
     {{"Y", "Draft             "}, {"\x1b[C", "cOndensed      Off"}, {"\r", "cOndensed      Off"}},
     {0x12},
     2},
    {"TwoCommandsFromOneMenu",
     {{"E", "Emphasized      On "}, {"U", "Underlining     On "}, {"n", "uNderlining     Off"}},
     {0x1B, 0x2D, 0x01, 0x1B, 0x2D, 0x00},
     2},
};

// Test names say which case ran.
void PrintTo(const Walk& walk, std::ostream* out) { *out << walk.name; }

class MenuWalk : public Quorvelle, public ::testing::WithParamInterface<Walk> {};

TEST_P(MenuWalk, SendsTheBytesAndKeepsTheBarOnTheItem)
{
    const Walk& walk = GetParam();
    start_at_main_screen();
    for (const Move& move : walk.moves) {
        term->send(move.keys);
        ASSERT_NO_FATAL_FAILURE(wait_for_bar(move.bar)) << "after " << testing::PrintToString(move.keys);
    }
    expect_printed(walk.printed);
    wait_for_bar(walk.moves.back().bar);
    for (int menu = 1; menu < walk.menus_to_leave; ++menu) {
        escape_until([&] { return main_screen_characters_at(0, 0); });
    }
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    EXPECT_EQ(hex(printed()), hex(walk.printed)) << "nothing more on the way out";
}

INSTANTIATE_TEST_SUITE_P(Keys, MenuWalk, ::testing::ValuesIn(WALKS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Quorvelle, EscLeavesTheSubmenuWithTheBarOnItsItem)
{
    start_at_main_screen();
    press("C", "Color Menu");
    wait_for_bar("blacK ");
    term->send("\x1b[B");
    wait_for_bar("Red   ");
    escape_until([&] { return main_screen_characters_at(0, 0); });
    EXPECT_FALSE(term->screen_contains("Color Menu"));
    wait_for_bar("printing Color");
    EXPECT_FALSE(bar_on("re-Initialize "));
    // The submenu opens on its first item again.
    press("C", "Color Menu");
    wait_for_bar("blacK ");
    EXPECT_EQ(hex(printed()), hex({}));
}

TEST_F(Quorvelle, TheNumberDialogShowsThePromptAndTheCursorWhileTyping)
{
    constexpr int ROW = 23;
    constexpr int PROMPT_COL = 16;
    const std::string prompt = "  Enter a number between 0 - 255 : ";
    const int typing_col = PROMPT_COL + static_cast<int>(prompt.size());
    start_at_main_screen();
    press("L", "Line Spacing Menu");
    press("8", prompt);
    EXPECT_EQ(term->find_text(prompt), (std::pair{ROW, PROMPT_COL}));
    ASSERT_TRUE(term->wait_until([&] { return term->cell(24, 65).ch == U'╛'; })) << term->describe_end();
    EXPECT_TRUE(shows(term->cell(22, 15), U'╒', 0x4E)) << describe(term->cell(22, 15));
    EXPECT_TRUE(shows(term->cell(ROW, PROMPT_COL + 2), U'E', 0x41)) << describe(term->cell(ROW, PROMPT_COL + 2));
    const auto cursor_at = [&](int col) {
        const pty::Cursor cursor = term->cursor();
        return cursor.visible && cursor.row == ROW && cursor.col == col;
    };
    EXPECT_TRUE(term->wait_until([&] { return cursor_at(typing_col); })) << "cursor after the prompt";

    // 1, 3, Backspace (DEL), 2: the line reads 12.
    term->send("13");
    EXPECT_TRUE(term->wait_until([&] { return cursor_at(typing_col + 2); })) << term->describe_end();
    term->send("\x7f");
    EXPECT_TRUE(term->wait_until([&] { return cursor_at(typing_col + 1); })) << term->describe_end();
    press("2", prompt + "12");
    EXPECT_TRUE(term->wait_until([&] { return cursor_at(typing_col + 2); })) << term->describe_end();
    EXPECT_EQ(hex(printed()), hex({})) << "nothing is sent before Enter";

    term->send("\r");
    expect_printed({0x1B, 0x33, 0x0C});
    // The paper is back under the dialog's last two rows (its top row is
    // under the submenu's cover).
    const auto paper_back = [&] {
        for (int row = ROW; row < ROWS; ++row) {
            for (int col = 0; col < COLS; ++col) {
                if (!shows(term->cell(row, col), golden_char(row, col), golden_attr(row, col))) {
                    return false;
                }
            }
        }
        return true;
    };
    EXPECT_TRUE(term->wait_until(paper_back)) << term->describe_end();
    EXPECT_TRUE(term->wait_until([&] { return !term->cursor().visible; }));
    wait_for_bar("n/180 inch spacing ");
}

// ---------------------------------------------------------------------------
// The ways out

TEST_F(Quorvelle, EscAtTheMainMenuEndsWithStatus0AndGivesTheTerminalBack)
{
    start_at_main_screen();
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
    expect_given_back();
    EXPECT_EQ(hex(printed()), hex({}));
}

TEST_F(Quorvelle, ArgumentsAreIgnored)
{
    Launch how = launch();
    how.argv.insert(how.argv.end(), {"--help", "-x", "/no/such/file"});
    start(how);
    wait_for_main_screen();
    const Differences differences = main_screen_differences();
    EXPECT_TRUE(differences.none()) << differences.text();
    escape_until([&] { return term->exited(); });
    expect_exit_status(0);
}

struct Step {
    std::string keys;
    std::string then_shown;
};

struct SignalCase {
    const char* name;
    int number;
    std::vector<Step> before;  // where the program is when the signal comes
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class EndingSignal : public Quorvelle, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndingSignal, EndsWith128PlusItsNumberAndGivesTheTerminalBack)
{
    const SignalCase& c = GetParam();
    start_at_main_screen();
    for (const Step& step : c.before) {
        ASSERT_NO_FATAL_FAILURE(press(step.keys, step.then_shown));
    }
    term->signal(c.number);
    expect_exit_status(128 + c.number);
    expect_given_back();
}

INSTANTIATE_TEST_SUITE_P(
    FromOutside, EndingSignal,
    ::testing::Values(SignalCase{"SIGTERM", SIGTERM, {}}, SignalCase{"SIGHUP", SIGHUP, {}},
                      SignalCase{"SIGINT", SIGINT, {}}, SignalCase{"SIGQUIT", SIGQUIT, {}},
                      // The cursor is on while the user types a number.
                      SignalCase{"SIGTERMInTheNumberDialog", SIGTERM, {{"L", "Line Spacing Menu"}, {"3", "Enter a"}}},
                      SignalCase{"SIGHUPInASubmenu", SIGHUP, {{"Y", "Printing Style Menu"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal that takes no output (a stalled network, a terminal nobody
// reads) does not keep an ending signal from ending the program: the
// handler's writes give up, and the modes come back all the same.
class EndingSignalWhileOutputWaits : public Quorvelle, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignalWhileOutputWaits, EndsAndGivesTheModesBack)
{
    const int number = GetParam();
    start_at_main_screen();
    term->take_output(false);
    term->send("C");  // the Color menu waits to be written
    ASSERT_TRUE(term->wait_until([&] { return waiting_in_syscall(term->pid()) == SYS_write; }))
        << "not waiting in write: " << waiting_in_syscall(term->pid());
    term->signal(number);
    expect_exit_status(128 + number);
    EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
    term->take_output(true);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalWhileOutputWaits, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Stopped from outside (as a job of a shell, where a stop can stop it), it
// gives the terminal back; continued, it shows every cell again. The stop
// comes once the whole colour menu has arrived: a part of the menu's update
// can show the bar before the rows below it have come.
TEST_F(Quorvelle, AStopGivesTheTerminalBackAndAContinueRepaintsEveryCell)
{
    ASSERT_EQ(color_menu_screen().text.size(), static_cast<std::size_t>(ROWS)) << "tests/golden/color_menu.txt";
    Launch how = launch();
    how.as_job = true;
    start(how);
    wait_for_main_screen();
    term->send("C");
    ASSERT_TRUE(term->wait_until([&] { return picture_differences(color_menu_screen()).none(); }))
        << picture_differences(color_menu_screen()).text();

    term->signal(SIGTSTP);
    ASSERT_TRUE(term->wait_until([&] { return !term->alternate_screen() && same_modes(term->modes(), fresh_modes()); }))
        << term->describe_end();
    EXPECT_TRUE(term->wait_until([&] { return process_state(term->pid()) == 'T'; })) << process_state(term->pid());
    EXPECT_TRUE(term->screen_contains(EARLIER)) << term->screen_text();
    EXPECT_TRUE(term->cursor().visible);

    term->signal(SIGCONT);
    ASSERT_TRUE(term->wait_until(
        [&] { return term->alternate_screen() && picture_differences(color_menu_screen()).none(); }))
        << picture_differences(color_menu_screen()).text() << "\n" << term->describe_end();
    EXPECT_FALSE(term->cursor().visible);
    term->send("R");
    expect_printed({0x1B, 0x72, 0x01});
}

// ---------------------------------------------------------------------------
// Settings and terminals it cannot use: status 2, one line on standard
// error, and the terminal not touched at all.

struct RefusalCase {
    const char* name;
    Env env;
    bool stdin_from_dev_null;
    const char* says;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusal : public Quorvelle, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, EndsWithStatus2AndOneLineOnStandardError)
{
    const RefusalCase& c = GetParam();
    const std::string errors = (dir / "stderr.txt").string();
    Launch how = launch(c.env);
    how.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", QUORVELLE_BINARY, errors};
    how.stdin_from_dev_null = c.stdin_from_dev_null;
    start(how);
    expect_exit_status(2);

    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said.rfind("quorvelle: ", 0), 0u) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    EXPECT_EQ(term->output(), "") << "nothing on the terminal";
    EXPECT_FALSE(term->alternate_screen());
    EXPECT_EQ(term->row_text(0).substr(0, std::strlen(EARLIER)), EARLIER);
    EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
}

INSTANTIATE_TEST_SUITE_P(
    Unusable, Refusal,
    ::testing::Values(RefusalCase{"PrinterSetting", {{"QUORVELLE_PRINTER", "ftp://x"}}, false, "ftp://x"},
                      RefusalCase{"CupsQueueName", {{"QUORVELLE_PRINTER", "cups:my queue"}}, false,
                                  "bad queue name \"my queue\""},
                      RefusalCase{"IppPrinterPath", {{"QUORVELLE_PRINTER", "ipps://printhost:631"}}, false,
                                  "no printer path after the server; give ipp://HOST[:PORT]/PATH"},
                      RefusalCase{"IppAddressTooLong",
                                  {{"QUORVELLE_PRINTER", "ipp://printhost/" + std::string(1100, 'p')}}, false,
                                  "cannot be sent to it as an IPP address"},
                      RefusalCase{"InputNotATerminal", {}, true, "standard input is not a terminal"},
                      RefusalCase{"UnknownTerminal", {{"TERM", "no-such-terminal"}}, false, "no-such-terminal"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace e2e;

// The terminal as the user had it, to the column: started with the cursor
// at row 5, column 10, the program puts it back there, whether Esc or a
// signal ends it. Pasted text comes marked only while the program runs,
// and the end asks the terminal nothing that could answer after it.
struct ExactEndCase {
    const char* name;
    int signal;  // 0: Esc at the main menu
};

void PrintTo(const ExactEndCase& c, std::ostream* out) { *out << c.name; }

class ExactEnd : public Quorvelle, public ::testing::WithParamInterface<ExactEndCase> {};

TEST_P(ExactEnd, TheCursorPasteModeAndInputAreLeftAsTheyWere)
{
    Launch how = launch();
    how.earlier_output = EARLIER_OUTPUT + "\x1b[6;11H";
    start(how);
    wait_for_main_screen();
    EXPECT_TRUE(bracketed_paste_on(term->output()));
    if (GetParam().signal == 0) {
        term->send(ESC);
        expect_exit_status(0);
    } else {
        term->signal(GetParam().signal);
        expect_exit_status(128 + GetParam().signal);
    }
    EXPECT_FALSE(term->alternate_screen());
    EXPECT_EQ(term->cursor().row, 5);
    EXPECT_EQ(term->cursor().col, 10);
    EXPECT_TRUE(term->cursor().visible);
    EXPECT_FALSE(bracketed_paste_on(term->output()));
    EXPECT_FALSE(cursor_query_sent(term->output()));
}

INSTANTIATE_TEST_SUITE_P(Ends, ExactEnd,
                         ::testing::Values(ExactEndCase{"Esc", 0}, ExactEndCase{"SIGTERM", SIGTERM},
                                           ExactEndCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
