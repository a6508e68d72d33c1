// The printer commands that ask for a number in a one-line dialog.
#include <cstring>
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "printer/numeric_commands.h"
#include "screen/window_output.h"
#include "support/chime.h"
#include "support/event_log.h"
#include "support/scripted_pc.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr fake::PrinterCall STATUS_READ{0x02, 0x00, 0};

// As the application runs them: the screen set up and the cursor hidden.
class Dialog : public ScriptedScreen {
protected:
    void SetUp() override
    {
        ScriptedScreen::SetUp();
        vid_hide_cursor();
    }

    bool screen_shows(const char* text) const
    {
        for (int row = 0; row < pc.screen.rows(); ++row) {
            if (pc.text_at(row, 0, pc.screen.cols()).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

struct InputCase {
    const char* name;
    void (*action)();
    const char* typed;
    Bytes bytes;
};

class NumberTyped : public Dialog, public ::testing::WithParamInterface<InputCase> {};

TEST_P(NumberTyped, SendsItsLowEightBitsInTheSequence)
{
    const InputCase& input = GetParam();
    const std::vector<uint8_t> before = pc.store_copy();
    pc.press_text(input.typed);

    EXPECT_NO_THROW(input.action());

    EXPECT_EQ(pc.printer_calls.front(), STATUS_READ);
    EXPECT_EQ(pc.printed(), input.bytes);
    EXPECT_EQ(pc.port_writes, chime_writes());
    EXPECT_EQ(pc.keys_left(), 0u);
    EXPECT_EQ(window_system.window_count, 0);
    EXPECT_EQ(pc.store_copy(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NumberTyped,
    ::testing::Values(
        InputCase{"Spacing180", cmd_line_spacing_n_180, "12\r", {0x1B, 0x33, 0x0C}},
        InputCase{"Spacing360", cmd_line_spacing_n_360, "300\r", {0x1B, 0x2B, 0x2C}},
        InputCase{"Spacing60", cmd_line_spacing_n_60, "85\r", {0x1B, 0x41, 0x55}},
        InputCase{"PageLines", cmd_page_length_lines, "66\r", {0x1B, 0x43, 0x42}},
        InputCase{"PageInches", cmd_page_length_inches, "5\r", {0x1B, 0x43, 0x00, 0x05}},
        InputCase{"SkipPerforation", cmd_skip_perforation, "6\r", {0x1B, 0x4E, 0x06}},
        InputCase{"IbmLineFeed", cmd_ibm_line_feed_n_216, "216\r", {0x1B, 0x4A, 0xD8}},
        InputCase{"IbmSpacing72", cmd_ibm_line_spacing_n_72, "30\r", {0x1B, 0x41, 0x1E, 0x1B, 0x32}},
        InputCase{"BlanksAndTrailingText", cmd_line_spacing_n_60, " 7x\r", {0x1B, 0x41, 0x07}},
        InputCase{"MinusOne", cmd_page_length_lines, "-1\r", {0x1B, 0x43, 0xFF}},
        InputCase{"TwoFiftySix", cmd_skip_perforation, "256\r", {0x1B, 0x4E, 0x00}},
        InputCase{"BeyondSixteenBits", cmd_line_spacing_n_180, "40000\r", {0x1B, 0x33, 0x40}},
        InputCase{"CorrectedWithBackspace", cmd_line_spacing_n_180, "19\b2\r", {0x1B, 0x33, 0x0C}},
        InputCase{"EmptyLineSendsZero", cmd_ibm_line_feed_n_216, "\r", {0x1B, 0x4A, 0x00}},
        InputCase{"TextSendsZero", cmd_ibm_line_spacing_n_72, "abc\r", {0x1B, 0x41, 0x00, 0x1B, 0x32}}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// The dialog's top border (double horizontal lines, yellow on red) on
// row 22 of a store.
bool dialog_open(const std::vector<uint8_t>& store)
{
    const std::size_t at = (22 * 80 + 30) * 2;
    return store.at(at) == 0xCD && store.at(at + 1) == 0x4E;
}

// In the one log of the PC: the readiness check before the dialog opens,
// another once the line is typed, the bytes, the status that says they
// went out, the chime after it while the dialog is still open and the
// cursor still shown, then the cursor hidden before the dialog goes.
TEST_P(NumberTyped, TheChimeFollowsTheBytesWhileTheDialogIsOpen)
{
    const InputCase& input = GetParam();
    const std::vector<uint8_t> before = pc.store_copy();
    pc.press_text(input.typed);
    pc.events.clear();

    EXPECT_NO_THROW(input.action());

    const std::vector<fake::Event>& log = pc.events;
    const auto status = events::where(log, [](const fake::Event& e) {
        return e.kind == events::Kind::printer && e.first == 0x02;
    });
    const auto opened = events::where(log, [](const fake::Event& e) {
        return e.kind == events::Kind::screen && dialog_open(e.store);
    });
    const auto shown = events::where(log, events::Kind::cursor_shown);
    const auto hidden = events::where(log, events::Kind::cursor_hidden);
    const auto keys = events::where(log, events::Kind::key_read);
    const auto bytes = events::printed_bytes(log);
    const auto tones = events::where(log, events::Kind::port_write);
    ASSERT_EQ(status.size(), 3U);
    ASSERT_FALSE(opened.empty());
    ASSERT_EQ(shown.size(), 1U);
    ASSERT_EQ(hidden.size(), 1U);
    ASSERT_FALSE(keys.empty());
    ASSERT_EQ(bytes.size(), input.bytes.size());
    ASSERT_EQ(tones.size(), chime_writes().size());

    EXPECT_LT(status[0], opened.front()) << "readiness before the dialog";
    EXPECT_LT(opened.front(), shown[0]) << "the dialog, then the cursor";
    EXPECT_LT(shown[0], keys.front());
    EXPECT_LT(keys.back(), status[1]) << "the line first, then the printer looked at again";
    EXPECT_LT(status[1], bytes.front()) << "then the bytes";
    EXPECT_LT(bytes.back(), status[2]) << "the status after the bytes";
    EXPECT_LT(status[2], tones.front()) << "then the chime";
    EXPECT_LT(tones.back(), hidden[0]) << "the cursor is shown through the chime";
    const auto at_chime_end = events::screen_at(log, tones.back());
    ASSERT_TRUE(at_chime_end);
    EXPECT_TRUE(dialog_open(*at_chime_end)) << "the dialog is open through the chime";
    const auto at_hiding = events::screen_at(log, hidden[0]);
    ASSERT_TRUE(at_hiding);
    EXPECT_TRUE(dialog_open(*at_hiding)) << "the cursor is hidden before the dialog closes";
    EXPECT_EQ(pc.store_copy(), before);
}

struct LayoutCase {
    void (*action)();
    int left;
    int right;
    const char* prompt;
};

class DialogLayout : public Dialog, public ::testing::WithParamInterface<LayoutCase> {};

// Rows 22 to 24 between the columns of the command, yellow-on-red border
// of single verticals and double horizontals, the prompt at the start of
// row 23 in blue on red, the cursor after it and visible only meanwhile.
TEST_P(DialogLayout, AsksWithItsPromptAtTheFootOfTheScreen)
{
    const LayoutCase& dialog = GetParam();
    const std::vector<uint8_t> before = pc.store_copy();
    const int prompt_end = dialog.left + 1 + static_cast<int>(std::strlen(dialog.prompt));
    const uint8_t* box = BOX_CHARS[3];
    pc.press_text("1\r");
    bool looked = false;
    pc.on_key_wait = [&] {
        if (looked) {
            return;
        }
        looked = true;
        EXPECT_EQ(pc.char_at(22, dialog.left), box[BOX_TOP_LEFT]);
        EXPECT_EQ(pc.char_at(22, dialog.left + 1), box[BOX_TOP]);
        EXPECT_EQ(pc.char_at(23, dialog.left), box[BOX_LEFT]);
        EXPECT_EQ(pc.char_at(24, dialog.right), box[BOX_BOTTOM_RIGHT]);
        EXPECT_EQ(pc.attr_at(22, dialog.left), 0x4E);
        EXPECT_EQ(pc.attr_at(24, dialog.right), 0x4E);
        EXPECT_EQ(pc.char_at(21, dialog.left), before[(21 * 80 + dialog.left) * 2]);
        EXPECT_EQ(pc.char_at(23, dialog.left - 1), before[(23 * 80 + dialog.left - 1) * 2]);
        EXPECT_EQ(pc.char_at(23, dialog.right + 1), before[(23 * 80 + dialog.right + 1) * 2]);
        EXPECT_EQ(pc.text_at(23, dialog.left + 1, prompt_end - dialog.left - 1), dialog.prompt);
        const int rest = dialog.right - prompt_end;
        EXPECT_EQ(pc.text_at(23, prompt_end, rest), std::string(rest, ' '));
        EXPECT_EQ(pc.attr_at(23, dialog.left + 1), 0x41);
        EXPECT_EQ(pc.attr_at(23, dialog.right - 1), 0x41);
        EXPECT_EQ(pc.screen.cursor_row, 23);
        EXPECT_EQ(pc.screen.cursor_col, prompt_end);
        EXPECT_FALSE(pc.screen.cursor_hidden());
    };

    EXPECT_NO_THROW(dialog.action());

    EXPECT_TRUE(looked);
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_TRUE(pc.screen.cursor_hidden());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DialogLayout,
    ::testing::Values(LayoutCase{cmd_line_spacing_n_360, 15, 65, "  Enter a number between 0 - 255 : "},
                      LayoutCase{cmd_line_spacing_n_180, 15, 65, "  Enter a number between 0 - 255 : "},
                      LayoutCase{cmd_line_spacing_n_60, 16, 64, " Enter number between 0 - 85 : "},
                      LayoutCase{cmd_page_length_lines, 15, 65, " Enter number between 1 - 127 : "},
                      LayoutCase{cmd_page_length_inches, 15, 65, " Enter number between 1 - 22 : "},
                      LayoutCase{cmd_skip_perforation, 15, 65, " Enter number between 1 - 127 : "},
                      LayoutCase{cmd_ibm_line_feed_n_216, 15, 65, " Enter number between 0 - 255 : "},
                      LayoutCase{cmd_ibm_line_spacing_n_72, 16, 64, " Enter number between 0 - 85 : "}));

TEST(NumericCommandTable, HoldsTheEightCommands)
{
    ASSERT_EQ(NUMERIC_COMMANDS.size(), 8u);
    for (const NumericCommand& row : NUMERIC_COMMANDS) {
        int numbers = 0;
        for (const uint16_t code : row.codes) {
            numbers += code == PRN_NUMBER_BYTE;
        }
        EXPECT_EQ(numbers, 1) << row.name;
        EXPECT_STRNE(row.written_as, "") << row.name;
        EXPECT_STRNE(row.meaning, "") << row.name;
    }
}

// Each dialog starts from no number: a line without one sends 0, whatever
// the dialog before it was given, in the same command or another.
TEST_F(Dialog, NoNumberIsRememberedFromOneDialogToTheNext)
{
    pc.press_text("12\r\r40\rabc\r");

    EXPECT_NO_THROW(cmd_line_spacing_n_180());
    EXPECT_NO_THROW(cmd_line_spacing_n_180());
    EXPECT_NO_THROW(cmd_line_spacing_n_60());
    EXPECT_NO_THROW(cmd_ibm_line_spacing_n_72());

    EXPECT_EQ(pc.printed(), (Bytes{0x1B, 0x33, 0x0C, 0x1B, 0x33, 0x00, 0x1B, 0x41, 0x28, 0x1B, 0x41, 0x00, 0x1B, 0x32}));
}

// Esc cannot cancel the dialog; it is neither echoed nor kept.
TEST_F(Dialog, EscIsIgnored)
{
    pc.press_text("1");
    pc.press(KEY_ESC);
    pc.press_text("2\r");
    std::string echoed;
    pc.on_key_wait = [&] { echoed = pc.text_at(23, 16 + 35, 3); };

    EXPECT_NO_THROW(cmd_line_spacing_n_180());

    EXPECT_EQ(echoed, "12 ");
    EXPECT_EQ(pc.printed(), (Bytes{0x1B, 0x33, 0x0C}));
}

// With the printer off, the readiness pop-up comes first; the dialog opens
// once the printer is ready, and the printer is looked at again before the
// bytes and after them.
TEST_F(Dialog, ReadinessComesBeforeTheDialog)
{
    pc.printer_statuses = {0x10, 0x90, 0x90, 0x90};
    pc.idle_printer_status = 0x10;
    pc.press(KEY_ENTER);
    pc.press_text("5\r");
    std::vector<bool> popup_at_waits;
    std::vector<bool> dialog_at_waits;
    pc.on_key_wait = [&] {
        popup_at_waits.push_back(screen_shows(" Make sure printer is ON and ON LINE! "));
        dialog_at_waits.push_back(screen_shows("Enter number between 1 - 22"));
    };

    EXPECT_NO_THROW(cmd_page_length_inches());

    EXPECT_EQ(popup_at_waits, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(dialog_at_waits, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(pc.printed(), (Bytes{0x1B, 0x43, 0x00, 0x05}));
}

// A number sent and refused is sent again, whole, once the printer is
// ready; the dialog stays open until then and the chime comes after it.
TEST_F(Dialog, ARefusedSequenceIsSentAgainBeforeTheChime)
{
    pc.printer_statuses = {0x90, 0x90, 0x99, 0x99, 0x90, 0x90};
    pc.idle_printer_status = 0x10;
    pc.press_text("5\r");
    pc.press(KEY_ENTER);
    bool dialog_under_popup = false;
    pc.on_key_wait = [&] {
        if (screen_shows(" Make sure printer is ON and ON LINE! ")) {
            dialog_under_popup = window_system.window_count == 2 && pc.port_writes.empty();
        }
    };

    EXPECT_NO_THROW(cmd_page_length_inches());

    EXPECT_TRUE(dialog_under_popup);
    EXPECT_EQ(pc.printed(), (Bytes{0x1B, 0x43, 0x00, 0x05, 0x1B, 0x43, 0x00, 0x05}));
    EXPECT_EQ(pc.port_writes, chime_writes());
    EXPECT_EQ(window_system.window_count, 0);
}

// The line holds 159 characters: the 41 digits beyond them are refused
// with the bell and do not count, while Backspace and Enter still work.
TEST_F(Dialog, TwoHundredDigitsStayInTheLine)
{
    pc.press_text(std::string(158, '0') + "7" + std::string(41, '9') + "\b8\r");

    EXPECT_NO_THROW(cmd_line_spacing_n_180());

    EXPECT_EQ(pc.bells, 41);
    EXPECT_EQ(pc.printed(), (Bytes{0x1B, 0x33, 0x08}));
}

class NoDialogWindow : public Dialog, public ::testing::WithParamInterface<int> {};

// Without its window the command has no number to send: it says so and
// ends, leaving the caller's window alone, with no bytes and no chime.
TEST_P(NoDialogWindow, TellsTheUserAndSendsNothing)
{
    const WindowHandle menu = win_open(5, 20, 12, 50, 0, 0x1F, 0x1F);
    ASSERT_NE(menu, 0);
    win_set_cursor(2, 3);
    const std::vector<uint8_t> before = pc.store_copy();
    const std::size_t allocations = pc.live_allocations();
    pc.fail_allocation(GetParam());
    pc.press(KEY_ENTER);
    pc.press_text("5\r");
    bool told = false;
    pc.on_key_wait = [&] { told = screen_shows(" Could not open window "); };

    EXPECT_NO_THROW(cmd_page_length_lines());

    EXPECT_TRUE(told);
    EXPECT_EQ(pc.key_reads, 1);
    EXPECT_EQ(pc.printer_calls, std::vector<fake::PrinterCall>{STATUS_READ});
    EXPECT_TRUE(pc.port_writes.empty());
    EXPECT_EQ(window_system.window_count, 1);
    ASSERT_NE(window_system.active, nullptr);
    EXPECT_EQ(window_system.active->handle, menu);
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(pc.live_allocations(), allocations);
    EXPECT_TRUE(pc.screen.cursor_hidden());
}

// The window's record, then the copy of the screen beneath it.
INSTANTIATE_TEST_SUITE_P(FailedAllocation, NoDialogWindow, ::testing::Values(1, 2));

}  // namespace
