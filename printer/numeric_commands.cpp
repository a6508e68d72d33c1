#include "printer/numeric_commands.h"

#include "printer/command_table.h"
#include "printer/printer_port.h"
#include "screen/error_popup.h"
#include "screen/line_input.h"
#include "screen/video.h"
#include "screen/window.h"
#include "screen/window_output.h"

namespace {

// So that the rows read as printer manuals write them: 1B 2B n.
constexpr uint16_t n = PRN_NUMBER_BYTE;

constexpr NumericCommand COMMANDS[] = {
    {"cmd_line_spacing_n_360", 15, 65, "  Enter a number between 0 - 255 : ", CODE_SEQUENCE<0x1B, 0x2B, n>,
     "ESC + n", "n/360-inch line spacing"},
    {"cmd_line_spacing_n_180", 15, 65, "  Enter a number between 0 - 255 : ", CODE_SEQUENCE<0x1B, 0x33, n>,
     "ESC 3 n", "n/180-inch line spacing"},
    {"cmd_line_spacing_n_60", 16, 64, " Enter number between 0 - 85 : ", CODE_SEQUENCE<0x1B, 0x41, n>,
     "ESC A n", "n/60-inch line spacing"},
    {"cmd_page_length_lines", 15, 65, " Enter number between 1 - 127 : ", CODE_SEQUENCE<0x1B, 0x43, n>,
     "ESC C n", "page length of n lines"},
    {"cmd_page_length_inches", 15, 65, " Enter number between 1 - 22 : ", CODE_SEQUENCE<0x1B, 0x43, 0x00, n>,
     "ESC C NUL n", "page length of n inches"},
    {"cmd_skip_perforation", 15, 65, " Enter number between 1 - 127 : ", CODE_SEQUENCE<0x1B, 0x4E, n>,
     "ESC N n", "skip over perforation, n lines"},
    {"cmd_ibm_line_feed_n_216", 15, 65, " Enter number between 0 - 255 : ", CODE_SEQUENCE<0x1B, 0x4A, n>,
     "ESC J n", "IBM code: one line feed of n/216 inch"},
    {"cmd_ibm_line_spacing_n_72", 16, 64, " Enter number between 0 - 85 : ",
     CODE_SEQUENCE<0x1B, 0x41, n, 0x1B, 0x32>, "ESC A n, ESC 2",
     "IBM code: store n/72-inch line spacing, then start using it"},
};

constexpr int DIALOG_TOP = 22;
constexpr int DIALOG_BOTTOM = 24;
constexpr int DIALOG_BOX = 3;  // single vertical, double horizontal lines
constexpr int DIALOG_BORDER_ATTR = 0x4E;
constexpr int DIALOG_ATTR = 0x41;

// The number as typed, or 0 when the line holds none.
int16_t read_number(const char* prompt)
{
    win_write_string(prompt);
    int16_t number = 0;
    win_read_formatted("%d", &number);
    return number;
}

// The longest sequence of the table, with room to spare.
constexpr std::size_t MOST_CODES = 8;

consteval bool every_sequence_fits()
{
    for (const NumericCommand& command : COMMANDS) {
        if (command.codes.size() > MOST_CODES) {
            return false;
        }
    }
    return true;
}
static_assert(every_sequence_fits());

void send_codes(std::span<const uint16_t> codes, int16_t number)
{
    const uint8_t number_byte = static_cast<uint8_t>(number & 0xFF);
    uint8_t bytes[MOST_CODES];
    for (std::size_t i = 0; i < codes.size(); ++i) {
        bytes[i] = codes[i] == PRN_NUMBER_BYTE ? number_byte : static_cast<uint8_t>(codes[i]);
    }
    prn_send_command({bytes, codes.size()}, false);
}

}  // namespace

const std::span<const NumericCommand> NUMERIC_COMMANDS{COMMANDS};

// The number is not held to the prompt's range: any value is accepted and
// its low 8 bits are sent. There is no way to cancel once the dialog is up;
// the printer is looked at again when the number has been typed, and the
// chime sounds once the sequence has gone out whole.
void cmd_run_numeric(const NumericCommand& command)
{
    prn_wait_ready();
    if (win_open(DIALOG_TOP, command.left, DIALOG_BOTTOM, command.right, DIALOG_BOX, DIALOG_BORDER_ATTR,
                 DIALOG_ATTR) == 0) {
        // Without the dialog there is no number: the command ends here, so
        // that it neither writes into nor closes the caller's window, and
        // no chime claims that a setting went out.
        win_error_popup(" Could not open window ");
        return;
    }
    vid_show_cursor();
    const int16_t number = read_number(command.prompt);
    send_codes(command.codes, number);
    prn_chime();
    vid_hide_cursor();
    win_close();
}

// Every action of the table; each runs the row that bears its name, and
// the same list gives the look-up from an action back to its row.
#define NUMERIC_COMMAND_ACTIONS(X) \
    X(cmd_line_spacing_n_360) \
    X(cmd_line_spacing_n_180) \
    X(cmd_line_spacing_n_60) \
    X(cmd_page_length_lines) \
    X(cmd_page_length_inches) \
    X(cmd_skip_perforation) \
    X(cmd_ibm_line_feed_n_216) \
    X(cmd_ibm_line_spacing_n_72)

#define NUMERIC_COMMAND_ACTION(action) \
    void action() { cmd_run_numeric(row_named(COMMANDS, #action)); }
NUMERIC_COMMAND_ACTIONS(NUMERIC_COMMAND_ACTION)

namespace {

#define NUMERIC_COMMAND_ROW(action) {action, &row_named(COMMANDS, #action)},
constexpr ActionRow<NumericCommand> ACTION_ROWS[] = {NUMERIC_COMMAND_ACTIONS(NUMERIC_COMMAND_ROW)};

}  // namespace

const NumericCommand* cmd_find_numeric(void (*action)()) { return row_of_action(ACTION_ROWS, action); }
