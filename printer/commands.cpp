/*
 * Sends fixed byte sequences to the printer, one for each menu action, from a single constant
 * table. A menu item calls an action function, which passes its row to cmd_run; that hands the
 * bytes to the printer port, which blocks until they are taken, and then sounds the chime if the
 * row wants it. One macro list generates both the action functions and a second table that leads
 * from a function's address back to its row. Rows are matched to actions by name during
 * compilation, so no name is searched for at run time. A new command needs a row, a declaration in
 * the header and an entry in the macro list.
 */
#include "printer/commands.h"

#include "printer/command_table.h"
#include "printer/printer_port.h"

namespace {

// Several rows share their bytes with another (DC2, ESC 2, ESC 4) and stay
// separate because they serve different menu items.
constexpr PrinterCommand COMMANDS[] = {
    {.name = "cmd_reinitialize", .bytes = BYTE_SEQUENCE<0x1B, 0x40>, .written_as = "ESC @",
     .meaning = "initialise printer", .init_port = true},
    {"cmd_line_spacing_1_8", BYTE_SEQUENCE<0x1B, 0x30>, "ESC 0", "1/8-inch line spacing"},
    {"cmd_line_spacing_1_6", BYTE_SEQUENCE<0x1B, 0x32>, "ESC 2", "1/6-inch line spacing"},
    {"cmd_color_black", BYTE_SEQUENCE<0x1B, 0x72, 0x00>, "ESC r 0", "print colour 0 (black)"},
    {"cmd_color_red", BYTE_SEQUENCE<0x1B, 0x72, 0x01>, "ESC r 1", "print colour 1"},
    {"cmd_color_blue", BYTE_SEQUENCE<0x1B, 0x72, 0x02>, "ESC r 2", "print colour 2"},
    {"cmd_color_violet", BYTE_SEQUENCE<0x1B, 0x72, 0x03>, "ESC r 3", "print colour 3"},
    {"cmd_color_yellow", BYTE_SEQUENCE<0x1B, 0x72, 0x04>, "ESC r 4", "print colour 4"},
    {"cmd_color_orange", BYTE_SEQUENCE<0x1B, 0x72, 0x05>, "ESC r 5", "print colour 5"},
    {"cmd_color_green", BYTE_SEQUENCE<0x1B, 0x72, 0x06>, "ESC r 6", "print colour 6"},
    {"cmd_lq_nlq", BYTE_SEQUENCE<0x1B, 0x78, 0x01>, "ESC x 1", "letter-quality printing"},
    {"cmd_draft", BYTE_SEQUENCE<0x1B, 0x78, 0x00>, "ESC x 0", "draft printing"},
    {"cmd_typeface_roman", BYTE_SEQUENCE<0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x00>, "ESC x 1, ESC k 0",
     "letter quality, then typeface 0"},
    {"cmd_typeface_sans_serif", BYTE_SEQUENCE<0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x01>, "ESC x 1, ESC k 1",
     "letter quality, then typeface 1"},
    {"cmd_typeface_courier", BYTE_SEQUENCE<0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x02>, "ESC x 1, ESC k 2",
     "letter quality, then typeface 2"},
    {"cmd_typeface_prestige", BYTE_SEQUENCE<0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x03>, "ESC x 1, ESC k 3",
     "letter quality, then typeface 3"},
    {"cmd_typeface_script", BYTE_SEQUENCE<0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x04>, "ESC x 1, ESC k 4",
     "letter quality, then typeface 4"},
    {"cmd_typeface_micron", BYTE_SEQUENCE<0x1B, 0x78, 0x01, 0x1B, 0x6B, 0x05>, "ESC x 1, ESC k 5",
     "letter quality, then typeface 5"},
    {"cmd_pica", BYTE_SEQUENCE<0x1B, 0x50>, "ESC P", "10 characters per inch"},
    {"cmd_elite", BYTE_SEQUENCE<0x1B, 0x4D>, "ESC M", "12 characters per inch"},
    {"cmd_italics_on", BYTE_SEQUENCE<0x1B, 0x34>, "ESC 4", "italic on"},
    {"cmd_italics_off", BYTE_SEQUENCE<0x1B, 0x35>, "ESC 5", "italic off"},
    {"cmd_proportional_on", BYTE_SEQUENCE<0x1B, 0x70, 0x01>, "ESC p 1", "proportional spacing on"},
    {"cmd_proportional_off", BYTE_SEQUENCE<0x1B, 0x70, 0x00>, "ESC p 0",
     "proportional spacing off"},
    {"cmd_condensed_on", BYTE_SEQUENCE<0x0F>, "SI", "condensed on"},
    {"cmd_condensed_off", BYTE_SEQUENCE<0x12>, "DC2", "condensed off"},
    {"cmd_double_width_on", BYTE_SEQUENCE<0x1B, 0x57, 0x01>, "ESC W 1", "double width on"},
    {"cmd_double_width_off", BYTE_SEQUENCE<0x1B, 0x57, 0x00>, "ESC W 0", "double width off"},
    {"cmd_double_height_on", BYTE_SEQUENCE<0x1B, 0x77, 0x01>, "ESC w 1", "double height on"},
    {"cmd_double_height_off", BYTE_SEQUENCE<0x1B, 0x77, 0x00>, "ESC w 0", "double height off"},
    {"cmd_emphasized_on", BYTE_SEQUENCE<0x1B, 0x45>, "ESC E", "emphasized on"},
    {"cmd_emphasized_off", BYTE_SEQUENCE<0x1B, 0x46>, "ESC F", "emphasized off"},
    {"cmd_double_strike_on", BYTE_SEQUENCE<0x1B, 0x47>, "ESC G", "double strike on"},
    {"cmd_double_strike_off", BYTE_SEQUENCE<0x1B, 0x48>, "ESC H", "double strike off"},
    {"cmd_superscript_on", BYTE_SEQUENCE<0x1B, 0x53, 0x00>, "ESC S 0", "superscript on"},
    {"cmd_subscript_on", BYTE_SEQUENCE<0x1B, 0x53, 0x01>, "ESC S 1", "subscript on"},
    {"cmd_script_off", BYTE_SEQUENCE<0x1B, 0x54>, "ESC T", "superscript and subscript off"},
    {"cmd_underline_on", BYTE_SEQUENCE<0x1B, 0x2D, 0x01>, "ESC - 1", "underline on"},
    {"cmd_underline_off", BYTE_SEQUENCE<0x1B, 0x2D, 0x00>, "ESC - 0", "underline off"},
    {"cmd_half_speed_on", BYTE_SEQUENCE<0x1B, 0x73, 0x01>, "ESC s 1", "half-speed printing on"},
    {"cmd_half_speed_off", BYTE_SEQUENCE<0x1B, 0x73, 0x00>, "ESC s 0", "half-speed printing off"},
    {"cmd_immediate_on", BYTE_SEQUENCE<0x1B, 0x69, 0x01>, "ESC i 1", "immediate print on"},
    {"cmd_immediate_off", BYTE_SEQUENCE<0x1B, 0x69, 0x00>, "ESC i 0", "immediate print off"},
    {"cmd_unidirectional_on", BYTE_SEQUENCE<0x1B, 0x55, 0x01>, "ESC U 1",
     "unidirectional printing on"},
    {"cmd_unidirectional_off", BYTE_SEQUENCE<0x1B, 0x55, 0x00>, "ESC U 0",
     "unidirectional printing off"},
    {"cmd_paper_out_sensor_on", BYTE_SEQUENCE<0x1B, 0x39>, "ESC 9", "paper-out detector on"},
    {"cmd_paper_out_sensor_off", BYTE_SEQUENCE<0x1B, 0x38>, "ESC 8", "paper-out detector off"},
    {"cmd_sheet_feeder_on", BYTE_SEQUENCE<0x1B, 0x19, 0x04>, "ESC EM 4",
     "cut-sheet feeder mode on"},
    {"cmd_sheet_feeder_off", BYTE_SEQUENCE<0x1B, 0x19, 0x00>, "ESC EM 0",
     "cut-sheet feeder mode off"},
    {.name = "cmd_beeper", .bytes = BYTE_SEQUENCE<0x07>, .written_as = "BEL",
     .meaning = "sound the printer's beeper", .chime = false},
    {"cmd_form_feed", BYTE_SEQUENCE<0x0C>, "FF", "form feed"},
    {"cmd_line_feed", BYTE_SEQUENCE<0x0A>, "LF", "line feed"},
    {"cmd_skip_perforation_off", BYTE_SEQUENCE<0x1B, 0x4F>, "ESC O",
     "cancel skip-over-perforation"},
    {"cmd_ibm_draft", BYTE_SEQUENCE<0x1B, 0x49, 0x00>, "ESC I 0", "IBM code: print mode 0 (draft)"},
    {"cmd_ibm_nlq", BYTE_SEQUENCE<0x1B, 0x49, 0x02>, "ESC I 2",
     "IBM code: print mode 2 (letter quality)"},
    {"cmd_ibm_elite", BYTE_SEQUENCE<0x1B, 0x3A>, "ESC :", "IBM code: 12 characters per inch"},
    {"cmd_ibm_pica", BYTE_SEQUENCE<0x12>, "DC2", "IBM code: 10 characters per inch"},
    {"cmd_ibm_top_of_form", BYTE_SEQUENCE<0x1B, 0x34>, "ESC 4",
     "IBM code: set top of form at the current position"},
    {"cmd_ibm_line_spacing_1_6", BYTE_SEQUENCE<0x1B, 0x32>, "ESC 2",
     "IBM code: start text line spacing (1/6 inch unless a spacing was stored with ESC A)"},
    {"cmd_ibm_auto_line_feed_on", BYTE_SEQUENCE<0x1B, 0x35, 0x01>, "ESC 5 1",
     "IBM code: automatic line feed on"},
    {"cmd_ibm_auto_line_feed_off", BYTE_SEQUENCE<0x1B, 0x35, 0x00>, "ESC 5 0",
     "IBM code: automatic line feed off"},
    {"cmd_ibm_overscore_on", BYTE_SEQUENCE<0x1B, 0x5F, 0x01>, "ESC _ 1", "IBM code: overscore on"},
    {"cmd_ibm_overscore_off", BYTE_SEQUENCE<0x1B, 0x5F, 0x00>, "ESC _ 0",
     "IBM code: overscore off"},
};

}  // namespace

// A view of the table, not a copy: its rows live as long as the program, so references and
// pointers to them stay valid. The extern declaration in the header gives this const object
// external linkage; without it the name would be local to this source file.
const std::span<const PrinterCommand> PRINTER_COMMANDS{COMMANDS};

// No readiness test between the bytes; the chime sounds only once the
// command has gone out whole.
void cmd_run(const PrinterCommand& command)
{
    // This call can hold the program for as long as the printer stays unready, because it has no
    // cancel path. It returns only when the status after the bytes has the time-out bit clear. A
    // status of 01h means the rest is still going out, so it asks the user and reads again; 09h
    // makes it send the whole sequence again, including the port initialisation if the row asks
    // for that; 08h counts as taken, so the chime below still sounds after such a printer fault.
    prn_send_command(command.bytes, command.init_port);
    // Only cmd_beeper turns this off, as its BEL already makes a sound at the printer. A row that
    // leaves the field out gets the chime, because the default in PrinterCommand is true.
    if (command.chime) {
        prn_chime();
    }
}

// Every action of the table; each runs the row that bears its name, and
// the same list gives the look-up from an action back to its row.
#define PRINTER_COMMAND_ACTIONS(X) \
    X(cmd_reinitialize) \
    X(cmd_line_spacing_1_8) \
    X(cmd_line_spacing_1_6) \
    X(cmd_color_black) \
    X(cmd_color_red) \
    X(cmd_color_blue) \
    X(cmd_color_violet) \
    X(cmd_color_yellow) \
    X(cmd_color_orange) \
    X(cmd_color_green) \
    X(cmd_lq_nlq) \
    X(cmd_draft) \
    X(cmd_typeface_roman) \
    X(cmd_typeface_sans_serif) \
    X(cmd_typeface_courier) \
    X(cmd_typeface_prestige) \
    X(cmd_typeface_script) \
    X(cmd_typeface_micron) \
    X(cmd_pica) \
    X(cmd_elite) \
    X(cmd_italics_on) \
    X(cmd_italics_off) \
    X(cmd_proportional_on) \
    X(cmd_proportional_off) \
    X(cmd_condensed_on) \
    X(cmd_condensed_off) \
    X(cmd_double_width_on) \
    X(cmd_double_width_off) \
    X(cmd_double_height_on) \
    X(cmd_double_height_off) \
    X(cmd_emphasized_on) \
    X(cmd_emphasized_off) \
    X(cmd_double_strike_on) \
    X(cmd_double_strike_off) \
    X(cmd_superscript_on) \
    X(cmd_subscript_on) \
    X(cmd_script_off) \
    X(cmd_underline_on) \
    X(cmd_underline_off) \
    X(cmd_half_speed_on) \
    X(cmd_half_speed_off) \
    X(cmd_immediate_on) \
    X(cmd_immediate_off) \
    X(cmd_unidirectional_on) \
    X(cmd_unidirectional_off) \
    X(cmd_paper_out_sensor_on) \
    X(cmd_paper_out_sensor_off) \
    X(cmd_sheet_feeder_on) \
    X(cmd_sheet_feeder_off) \
    X(cmd_beeper) \
    X(cmd_form_feed) \
    X(cmd_line_feed) \
    X(cmd_skip_perforation_off) \
    X(cmd_ibm_draft) \
    X(cmd_ibm_nlq) \
    X(cmd_ibm_elite) \
    X(cmd_ibm_pica) \
    X(cmd_ibm_top_of_form) \
    X(cmd_ibm_line_spacing_1_6) \
    X(cmd_ibm_auto_line_feed_on) \
    X(cmd_ibm_auto_line_feed_off) \
    X(cmd_ibm_overscore_on) \
    X(cmd_ibm_overscore_off)

// The # operator turns the function's name into the string to look up, so X(cmd_pica) defines
// cmd_pica() to run the row named "cmd_pica", which sends 1B 50. Since row_named is consteval, a
// listed name without a row fails to compile. The reverse is not checked: a row left out of the
// list still compiles and appears in PRINTER_COMMANDS, but gets no action function and cannot be
// found by cmd_find.
#define PRINTER_COMMAND_ACTION(action) \
    void action() { cmd_run(row_named(COMMANDS, #action)); }
// Expanded outside the unnamed namespaces, so that the functions have external linkage and are the
// ones declared in the header. A name listed twice would define its function twice and stop the
// build.
PRINTER_COMMAND_ACTIONS(PRINTER_COMMAND_ACTION)

namespace {

// The comma at the end separates the entries once the list is expanded into the array's braces.
// The address taken is that of the row inside COMMANDS itself, so cmd_find returns the same object
// that the action runs.
#define PRINTER_COMMAND_ROW(action) {action, &row_named(COMMANDS, #action)},
// Built from the same list as the functions, so an action and its entry here cannot drift apart.
// Being constexpr, the table is complete before any code runs, and cmd_find may be called at any
// time.
constexpr ActionRow<PrinterCommand> ACTION_ROWS[] = {PRINTER_COMMAND_ACTIONS(PRINTER_COMMAND_ROW)};

}  // namespace

// Compares function addresses one by one, not names or bytes. That keeps commands with equal bytes
// apart: cmd_condensed_off and cmd_ibm_pica both send 12h, yet each leads to its own row. A null
// pointer matches no entry and gives null, as do the actions that ask for a number; those are
// looked up with cmd_find_numeric.
const PrinterCommand* cmd_find(void (*action)()) { return row_of_action(ACTION_ROWS, action); }
