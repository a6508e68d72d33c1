// Every fixed printer command: the readiness check, the port's
// initialisation where it belongs, the exact bytes and the chime.
#include <set>
#include <string>
#include <vector>

#include "input/keyboard.h"
#include "printer/commands.h"
#include "printer/printer_port.h"
#include "support/chime.h"
#include "support/event_log.h"
#include "support/scripted_pc.h"

namespace {

using Calls = std::vector<fake::PrinterCall>;
using Bytes = std::vector<uint8_t>;

// Function 0x02 reads the status, 0x01 initialises the port and 0x00 sends a byte. The same status
// read stands at both ends of a command, so one constant serves for the readiness check and the
// delivery check.
constexpr fake::PrinterCall STATUS_READ{0x02, 0x00, 0};
constexpr fake::PrinterCall INITIALISE{0x01, 0x00, 0};

// How a command departs from the usual course: INIT_FIRST adds the port's initialisation after the
// readiness check, NO_CHIME leaves the speaker port untouched. A case holds one value, so the two
// departures cannot be combined.
enum Framing { STANDARD, INIT_FIRST, NO_CHIME };

struct FixedCase {
    void (*action)();
    const char* name;
    Bytes bytes;
    // Rows that leave this out are STANDARD; just cmd_reinitialize and cmd_beeper set it.
    Framing framing = STANDARD;
};

// The bytes are spelled out here rather than taken from PRINTER_COMMANDS, so the tests compare two
// independent lists. A new command needs a row in both, under the same name. Two commands may
// share their bytes, as cmd_condensed_off and cmd_ibm_pica do with 0x12, because rows are matched
// by name.
const std::vector<FixedCase> CASES = {
    {cmd_reinitialize, "cmd_reinitialize", {0x1B, 0x40}, INIT_FIRST},
    {cmd_line_spacing_1_8, "cmd_line_spacing_1_8", {0x1B, 0x30}},
    {cmd_line_spacing_1_6, "cmd_line_spacing_1_6", {0x1B, 0x32}},
    {cmd_color_black, "cmd_color_black", {0x1B, 0x72, 0x00}},
    {cmd_color_red, "cmd_color_red", {0x1B, 0x72, 0x01}},
    {cmd_color_blue, "cmd_color_blue", {0x1B, 0x72, 0x02}},
    {cmd_color_violet, "cmd_color_violet", {0x1B, 0x72, 0x03}},
    {cmd_color_yellow, "cmd_color_yellow", {0x1B, 0x72, 0x04}},
    {cmd_color_orange, "cmd_color_orange", {0x1B, 0x72, 0x05}},
    {cmd_color_green, "cmd_color_green", {0x1B, 0x72, 0x06}},
    {cmd_lq_nlq, "cmd_lq_nlq", {0x1B, 0x78, 0x01}},
    {cmd_draft, "cmd_draft", {0x1B, 0x78, 0x00}},
    {cmd_typeface_roman, "cmd_typeface_roman", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x00}},
    {cmd_typeface_sans_serif, "cmd_typeface_sans_serif", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x01}},
    {cmd_typeface_courier, "cmd_typeface_courier", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x02}},
    {cmd_typeface_prestige, "cmd_typeface_prestige", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x03}},
    {cmd_typeface_script, "cmd_typeface_script", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x04}},
    {cmd_typeface_micron, "cmd_typeface_micron", {0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x05}},
    {cmd_pica, "cmd_pica", {0x1B, 0x50}},
    {cmd_elite, "cmd_elite", {0x1B, 0x4D}},
    {cmd_italics_on, "cmd_italics_on", {0x1B, 0x34}},
    {cmd_italics_off, "cmd_italics_off", {0x1B, 0x35}},
    {cmd_proportional_on, "cmd_proportional_on", {0x1B, 0x70, 0x01}},
    {cmd_proportional_off, "cmd_proportional_off", {0x1B, 0x70, 0x00}},
    {cmd_condensed_on, "cmd_condensed_on", {0x0F}},
    {cmd_condensed_off, "cmd_condensed_off", {0x12}},
    {cmd_double_width_on, "cmd_double_width_on", {0x1B, 0x57, 0x01}},
    {cmd_double_width_off, "cmd_double_width_off", {0x1B, 0x57, 0x00}},
    {cmd_double_height_on, "cmd_double_height_on", {0x1B, 0x77, 0x01}},
    {cmd_double_height_off, "cmd_double_height_off", {0x1B, 0x77, 0x00}},
    {cmd_emphasized_on, "cmd_emphasized_on", {0x1B, 0x45}},
    {cmd_emphasized_off, "cmd_emphasized_off", {0x1B, 0x46}},
    {cmd_double_strike_on, "cmd_double_strike_on", {0x1B, 0x47}},
    {cmd_double_strike_off, "cmd_double_strike_off", {0x1B, 0x48}},
    {cmd_superscript_on, "cmd_superscript_on", {0x1B, 0x53, 0x00}},
    {cmd_subscript_on, "cmd_subscript_on", {0x1B, 0x53, 0x01}},
    {cmd_script_off, "cmd_script_off", {0x1B, 0x54}},
    {cmd_underline_on, "cmd_underline_on", {0x1B, 0x2D, 0x01}},
    {cmd_underline_off, "cmd_underline_off", {0x1B, 0x2D, 0x00}},
    {cmd_half_speed_on, "cmd_half_speed_on", {0x1B, 0x73, 0x01}},
    {cmd_half_speed_off, "cmd_half_speed_off", {0x1B, 0x73, 0x00}},
    {cmd_immediate_on, "cmd_immediate_on", {0x1B, 0x69, 0x01}},
    {cmd_immediate_off, "cmd_immediate_off", {0x1B, 0x69, 0x00}},
    {cmd_unidirectional_on, "cmd_unidirectional_on", {0x1B, 0x55, 0x01}},
    {cmd_unidirectional_off, "cmd_unidirectional_off", {0x1B, 0x55, 0x00}},
    {cmd_paper_out_sensor_on, "cmd_paper_out_sensor_on", {0x1B, 0x39}},
    {cmd_paper_out_sensor_off, "cmd_paper_out_sensor_off", {0x1B, 0x38}},
    {cmd_sheet_feeder_on, "cmd_sheet_feeder_on", {0x1B, 0x19, 0x04}},
    {cmd_sheet_feeder_off, "cmd_sheet_feeder_off", {0x1B, 0x19, 0x00}},
    {cmd_beeper, "cmd_beeper", {0x07}, NO_CHIME},
    {cmd_form_feed, "cmd_form_feed", {0x0C}},
    {cmd_line_feed, "cmd_line_feed", {0x0A}},
    {cmd_skip_perforation_off, "cmd_skip_perforation_off", {0x1B, 0x4F}},
    {cmd_ibm_draft, "cmd_ibm_draft", {0x1B, 0x49, 0x00}},
    {cmd_ibm_nlq, "cmd_ibm_nlq", {0x1B, 0x49, 0x02}},
    {cmd_ibm_elite, "cmd_ibm_elite", {0x1B, 0x3A}},
    {cmd_ibm_pica, "cmd_ibm_pica", {0x12}},
    {cmd_ibm_top_of_form, "cmd_ibm_top_of_form", {0x1B, 0x34}},
    {cmd_ibm_line_spacing_1_6, "cmd_ibm_line_spacing_1_6", {0x1B, 0x32}},
    {cmd_ibm_auto_line_feed_on, "cmd_ibm_auto_line_feed_on", {0x1B, 0x35, 0x01}},
    {cmd_ibm_auto_line_feed_off, "cmd_ibm_auto_line_feed_off", {0x1B, 0x35, 0x00}},
    {cmd_ibm_overscore_on, "cmd_ibm_overscore_on", {0x1B, 0x5F, 0x01}},
    {cmd_ibm_overscore_off, "cmd_ibm_overscore_off", {0x1B, 0x5F, 0x00}},
};

// Builds the whole call log one command should leave. For cmd_color_red that is five calls:
// status, 0x1B, 0x72, 0x01, status. For cmd_reinitialize it is also five: status, initialise,
// 0x1B, 0x40, status.
Calls expected_calls(const FixedCase& command)
{
    Calls calls{STATUS_READ};
    if (command.framing == INIT_FIRST) {
        calls.push_back(INITIALISE);
    }
    for (const uint8_t byte : command.bytes) {
        calls.push_back({0x00, byte, 0});
    }
    // The delivery check comes once, after the last byte, and is expected of the command without a
    // chime too.
    calls.push_back(STATUS_READ);
    return calls;
}

// Looks a command up by the text of its name. The result points at the table's own row, not a
// copy, and is null when no row has the name, so callers check it first.
const PrinterCommand* table_row(const std::string& name)
{
    for (const PrinterCommand& row : PRINTER_COMMANDS) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// Each TEST_P below runs once for every row of CASES, with a new fixture each time.
class FixedCommand : public ScriptedPc, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedCommand, SendsItsBytesBetweenReadinessCheckAndDeliveryCheckThenChimes)
{
    const FixedCase& command = GetParam();

    command.action();

    // Whole logs are compared, so an extra, missing or reordered call fails as well as a wrong
    // byte.
    EXPECT_EQ(pc.printer_calls, expected_calls(command));
    EXPECT_EQ(pc.port_writes, command.framing == NO_CHIME ? std::vector<fake::PortWrite>{} : chime_writes());
}

// In the one log of the PC: the readiness check, the bytes, then the
// chime, nothing in between.
TEST_P(FixedCommand, TheChimeComesAfterTheLastByte)
{
    const FixedCase& command = GetParam();
    // The test above compares two separate logs, which could both be right with the chime sounding
    // too early. Here both expectations are joined into one sequence, so the order between printer
    // and speaker counts.
    std::vector<fake::Event> wanted;
    for (const fake::PrinterCall& call : expected_calls(command)) {
        wanted.push_back(events::printer_call(call.function, call.byte));
    }
    if (command.framing != NO_CHIME) {
        for (const fake::PortWrite& write : chime_writes()) {
            wanted.push_back(events::port_write(write));
        }
    }

    command.action();

    EXPECT_EQ(events::printer_and_speaker(pc.events), wanted);
}

// The table is what a manual is made from: its row must say what the
// action does.
TEST_P(FixedCommand, TableRowDescribesWhatTheActionSends)
{
    const FixedCase& command = GetParam();
    const PrinterCommand* row = table_row(command.name);
    // An assertion that ends the test, since the lines below read through the pointer.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Bytes(row->bytes.begin(), row->bytes.end()), command.bytes);
    // The table has two flags where the cases have one framing: cmd_reinitialize expects true and
    // true, cmd_beeper false and false, the others false and true.
    EXPECT_EQ(row->init_port, command.framing == INIT_FIRST);
    EXPECT_EQ(row->chime, command.framing != NO_CHIME);
    EXPECT_STRNE(row->written_as, "");
    EXPECT_STRNE(row->meaning, "");
}

INSTANTIATE_TEST_SUITE_P(All, FixedCommand, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<FixedCase>& info) {
                             // Drops the four characters of "cmd_", so cmd_color_red runs as
                             // color_red. GoogleTest needs these names to be unique, and substr
                             // throws on a name shorter than four characters.
                             return std::string(info.param.name).substr(4);
                         });

TEST(PrinterCommandTable, HoldsEveryCommandOnce)
{
    std::set<std::string> names;
    for (const PrinterCommand& row : PRINTER_COMMANDS) {
        // The insertion reports false for a name already in the set, which exposes a duplicate
        // row.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    // Each case has already been looked up in the table, so equal counts of unique names mean that
    // no table row lacks a case.
    EXPECT_EQ(names.size(), CASES.size());
}

// Nothing reaches the printer, not even the initialisation, before it is
// ready; afterwards everything follows without a check between the bytes.
TEST_F(ScriptedScreen, ReinitialiseWaitsForTheReadyPrinter)
{
    // The first status is not ready and the second is. The delivery check finds the list used up
    // and gets the idle status 0x10, which has no time-out bit, so the command is not sent again.
    pc.printer_statuses = {0x10, 0x90};
    pc.idle_printer_status = 0x10;
    pc.press(KEY_ENTER);
    Calls during_popup;
    // Copies the log at the moment the pop-up waits for its key, because the log itself goes on
    // growing afterwards.
    pc.on_key_wait = [&] { during_popup = pc.printer_calls; };

    EXPECT_NO_THROW(cmd_reinitialize());

    EXPECT_EQ(during_popup, Calls{STATUS_READ});
    // The second status read follows the key press and finds 0x90; only then come the
    // initialisation, the two bytes and the delivery check.
    EXPECT_EQ(pc.printer_calls,
              (Calls{STATUS_READ, STATUS_READ, INITIALISE, {0x00, 0x1B, 0}, {0x00, 0x40, 0}, STATUS_READ}));
    EXPECT_EQ(pc.port_writes, chime_writes());
}

// No setting is remembered, so choosing an item again sends it again.
TEST_F(ScriptedPc, SameCommandTwiceSendsItTwice)
{
    cmd_sheet_feeder_on();
    cmd_sheet_feeder_on();
    // Just the data bytes are compared here: three for each call, six in all.
    EXPECT_EQ(pc.printed(), (Bytes{0x1B, 0x19, 0x04, 0x1B, 0x19, 0x04}));
}

}  // namespace
