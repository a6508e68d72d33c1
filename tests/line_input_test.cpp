// Reading keys, lines and numbers in the active window.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "screen/line_input.h"
#include "support/scripted_pc.h"

namespace {

constexpr KeyCode KEY_TAB = 0x0F09;
constexpr KeyCode KEY_F1 = 0x3B00;
constexpr KeyCode KEY_CTRL_BREAK = 0x0000;
constexpr KeyCode KEY_CTRL_A = 0x1E01;
constexpr KeyCode KEY_CTRL_BACKSPACE = 0x0E7F;
// The characters of Backspace and Enter, with the scan codes of H and M.
constexpr KeyCode KEY_CTRL_H = 0x2308;
constexpr KeyCode KEY_CTRL_M = 0x320D;

// Rows 5 to 9, columns 10 to 30: an interior of three rows, 6 to 8, and
// 19 columns, 11 to 29.
constexpr int FIRST_ROW = 6;
constexpr int FIRST_COL = 11;

class LineInput : public ScriptedScreen {
protected:
    void SetUp() override
    {
        ScriptedScreen::SetUp();
        ASSERT_NE(win_open(5, 10, 9, 30, 0, 0x1F, 0x1E), 0);
    }

    std::string read_line(std::size_t size = LINE_BUFFER_SIZE)
    {
        std::vector<char> buffer(size, '#');
        EXPECT_EQ(win_read_line(buffer.data(), size), WERR_NONE);
        EXPECT_EQ(window_system.last_error, WERR_NONE);
        return buffer.data();
    }

    void expect_cursor(int row, int col) const
    {
        EXPECT_EQ(pc.screen.cursor_row, row);
        EXPECT_EQ(pc.screen.cursor_col, col);
    }
};

TEST_F(LineInput, BackspaceTakesBackTheLastCharacter)
{
    pc.press_text("12\b5\r");

    EXPECT_EQ(read_line(), "15");
    EXPECT_EQ(pc.text_at(FIRST_ROW, FIRST_COL, 3), "15 ");
    expect_cursor(FIRST_ROW + 1, FIRST_COL);
}

// Only the character counts: Ctrl-H deletes as Backspace does, Ctrl-M ends
// the line as Enter does.
TEST_F(LineInput, CtrlHDeletesAndCtrlMEndsTheLine)
{
    pc.press_text("12");
    pc.press(KEY_CTRL_H);
    pc.press_text("5");
    pc.press(KEY_CTRL_M);
    pc.press_text("9");

    EXPECT_EQ(read_line(), "15");
    EXPECT_EQ(pc.text_at(FIRST_ROW, FIRST_COL, 3), "15 ");
    expect_cursor(FIRST_ROW + 1, FIRST_COL);
    EXPECT_EQ(pc.keys_left(), 1u) << "the line ends at Ctrl-M";
}

// Backspace right after the echo has wrapped to a new row (and, on the last
// row, scrolled the window) takes back the character at the end of the row
// above.
TEST_F(LineInput, BackspaceAfterTheEchoWrappedTakesBackTheRowsLastCharacter)
{
    struct Case {
        int typed;
        int row_of_last;  // where the last character kept stands afterwards
    };
    for (const Case c : {Case{19, FIRST_ROW}, Case{57, FIRST_ROW + 1}}) {
        SCOPED_TRACE(c.typed);
        ASSERT_EQ(win_close(), WERR_NONE);
        ASSERT_NE(win_open(5, 10, 9, 30, 0, 0x1F, 0x1E), 0);
        pc.press_text(std::string(static_cast<std::size_t>(c.typed), 'a') + "\b\r");
        EXPECT_EQ(read_line(), std::string(static_cast<std::size_t>(c.typed - 1), 'a'));
        EXPECT_EQ(pc.text_at(c.row_of_last, FIRST_COL, 19), std::string(18, 'a') + " ");
        expect_cursor(c.row_of_last + 1, FIRST_COL);
    }
}

TEST_F(LineInput, BackspaceOnAnEmptyLineDoesNothing)
{
    pc.press_text("\b7\r");

    EXPECT_EQ(read_line(), "7");
    EXPECT_EQ(pc.text_at(FIRST_ROW, FIRST_COL, 19), "7" + std::string(18, ' '));
}

TEST_F(LineInput, KeysThatAreNotTextChangeNothing)
{
    const std::vector<uint8_t> before = pc.store_copy();
    pc.press({KEY_ESC, KEY_TAB, KEY_UP, KEY_F1, KEY_CTRL_BREAK, KEY_CTRL_A, KEY_CTRL_BACKSPACE, KEY_ENTER});

    EXPECT_EQ(read_line(), "");
    EXPECT_EQ(pc.store_copy(), before);
    EXPECT_EQ(pc.keys_left(), 0u);
    expect_cursor(FIRST_ROW + 1, FIRST_COL);
}

TEST_F(LineInput, EnterInAOneRowWindowScrollsTheRow)
{
    ASSERT_NE(win_open(12, 10, 14, 30, 0, 0x1F, 0x2E), 0);
    pc.press_text("ab\r");

    EXPECT_EQ(read_line(), "ab");
    EXPECT_EQ(pc.text_at(13, 11, 19), std::string(19, ' '));
    EXPECT_EQ(pc.attr_at(13, 11), 0x2E);
    expect_cursor(13, 11);
}

// A full buffer refuses text with the bell, without echo; Backspace makes
// room again. Nothing is written past the size the caller gave.
TEST_F(LineInput, FullBufferRefusesTextWithTheBell)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    pc.press_text("abcdef\bx\r");

    EXPECT_EQ(win_read_line(buffer, 4), WERR_NONE);

    EXPECT_STREQ(buffer, "abx");
    EXPECT_EQ(std::string(buffer + 4, 4), "####");
    EXPECT_EQ(pc.bells, 3);
    EXPECT_EQ(pc.text_at(FIRST_ROW, FIRST_COL, 4), "abx ");
}

TEST_F(LineInput, KeyEchoShowsOnlyText)
{
    struct Case {
        KeyCode key;
        int result;
        bool echoed;
    };
    for (const Case& key : {Case{0x1E61, 'a', true}, Case{0x2B7E, '~', true}, Case{KEY_UP, 0x00, false},
                            Case{KEY_ESC, 0x1B, false}, Case{KEY_ENTER, 0x0D, false},
                            Case{KEY_CTRL_BREAK, 0x00, false}}) {
        SCOPED_TRACE(key.key);
        pc.press(key.key);
        const int col = pc.screen.cursor_col;

        EXPECT_EQ(win_read_key_echo(), key.result);

        EXPECT_EQ(pc.screen.cursor_col, key.echoed ? col + 1 : col);
        if (key.echoed) {
            EXPECT_EQ(pc.char_at(FIRST_ROW, col), key.result);
        } else {
            EXPECT_EQ(pc.char_at(FIRST_ROW, col), ' ');
        }
        EXPECT_EQ(window_system.last_error, WERR_NONE);
    }
}

TEST_F(ScriptedScreen, WithoutAWindowNothingIsRead)
{
    pc.press_text("1\r");
    char buffer[LINE_BUFFER_SIZE];
    int16_t number = 99;

    EXPECT_EQ(win_read_line(buffer, sizeof buffer), WERR_NOACTIVE);
    EXPECT_EQ(win_read_formatted("%d", &number), WERR_NOACTIVE);
    EXPECT_EQ(window_system.last_error, WERR_NOACTIVE);
    window_system.last_error = WERR_NONE;
    EXPECT_EQ(win_read_key_echo(), 0);
    EXPECT_EQ(window_system.last_error, WERR_NOACTIVE);

    EXPECT_EQ(pc.key_reads, 0);
    EXPECT_EQ(number, 99);
}

struct NumberCase {
    const char* line;
    int16_t stored;
};

constexpr int16_t UNTOUCHED = 1234;

// Numbers beyond 16 bits keep their low 16 bits, as the PC's 16-bit scanf
// stores them.
TEST_F(LineInput, NumberIsReadAsADecimalInteger)
{
    const std::string nines(159, '9');  // 10^159 - 1, which is -1 modulo 2^16
    for (const NumberCase& input : {NumberCase{"  42", 42}, NumberCase{"-5", -5}, NumberCase{"+7", 7},
                                    NumberCase{"12ab", 12}, NumberCase{"007", 7}, NumberCase{"32767", 32767},
                                    NumberCase{"-32768", -32768}, NumberCase{"32768", -32768},
                                    NumberCase{"40000", -25536}, NumberCase{"65536", 0},
                                    NumberCase{"-32769", 32767}, NumberCase{nines.c_str(), -1},
                                    NumberCase{"abc", UNTOUCHED}, NumberCase{"", UNTOUCHED},
                                    NumberCase{"   ", UNTOUCHED}, NumberCase{"-", UNTOUCHED},
                                    NumberCase{"- 5", UNTOUCHED}, NumberCase{"x12", UNTOUCHED}}) {
        SCOPED_TRACE(input.line);
        pc.press_text(std::string(input.line) + "\r");
        int16_t number = UNTOUCHED;

        EXPECT_EQ(win_read_formatted("%d", &number), WERR_NONE);

        EXPECT_EQ(number, input.stored);
        EXPECT_EQ(window_system.last_error, WERR_NONE);
    }
}

// The formatted read's own buffer holds 159 characters; the rest are
// refused, so 170 nines read as 159.
TEST_F(LineInput, FormattedReadKeepsToItsBuffer)
{
    pc.press_text(std::string(170, '9') + "\r");
    int16_t number = UNTOUCHED;

    EXPECT_EQ(win_read_formatted("%d", &number), WERR_NONE);

    EXPECT_EQ(number, -1);
    EXPECT_EQ(pc.bells, 11);
}

TEST_F(LineInput, FormatMatchesItsOwnCharactersBetweenConversions)
{
    int16_t first = UNTOUCHED;
    int16_t second = UNTOUCHED;
    pc.press_text("3, 4\r");
    EXPECT_EQ(win_read_formatted("%d,%d", &first, &second), WERR_NONE);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 4);

    pc.press_text("5;6\r");
    EXPECT_EQ(win_read_formatted("%d,%d", &first, &second), WERR_NONE);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 4);
}

}  // namespace
