// The fixed printer commands: Epson ESC/P codes for LQ-series printers and
// a group of IBM Proprinter codes, each the action of one or more menu items.
#pragma once

#include <cstdint>
#include <span>

struct PrinterCommand {
    const char* name;                // the menu action that runs it
    std::span<const uint8_t> bytes;  // sent in order, one at a time
    const char* written_as;          // as printer manuals write it
    const char* meaning;
    bool init_port = false;          // initialise the port before the bytes
    bool chime = true;               // sound the chime after the bytes
};

// Every fixed command, in the order of the menus.
extern const std::span<const PrinterCommand> PRINTER_COMMANDS;

// Readiness check, the port's initialisation where the row asks for it,
// the bytes, sent again until they have gone out whole, and the chime
// where the row asks for it.
void cmd_run(const PrinterCommand& command);

// The row that a menu action runs; null for any other routine.
const PrinterCommand* cmd_find(void (*action)());

void cmd_reinitialize();
void cmd_line_spacing_1_8();
void cmd_line_spacing_1_6();
void cmd_color_black();
void cmd_color_red();
void cmd_color_blue();
void cmd_color_violet();
void cmd_color_yellow();
void cmd_color_orange();
void cmd_color_green();
void cmd_lq_nlq();
void cmd_draft();
void cmd_typeface_roman();
void cmd_typeface_sans_serif();
void cmd_typeface_courier();
void cmd_typeface_prestige();
void cmd_typeface_script();
void cmd_typeface_micron();
void cmd_pica();
void cmd_elite();
void cmd_italics_on();
void cmd_italics_off();
void cmd_proportional_on();
void cmd_proportional_off();
void cmd_condensed_on();
void cmd_condensed_off();
void cmd_double_width_on();
void cmd_double_width_off();
void cmd_double_height_on();
void cmd_double_height_off();
void cmd_emphasized_on();
void cmd_emphasized_off();
void cmd_double_strike_on();
void cmd_double_strike_off();
void cmd_superscript_on();
void cmd_subscript_on();
void cmd_script_off();
void cmd_underline_on();
void cmd_underline_off();
void cmd_half_speed_on();
void cmd_half_speed_off();
void cmd_immediate_on();
void cmd_immediate_off();
void cmd_unidirectional_on();
void cmd_unidirectional_off();
void cmd_paper_out_sensor_on();
void cmd_paper_out_sensor_off();
void cmd_sheet_feeder_on();
void cmd_sheet_feeder_off();
void cmd_beeper();
void cmd_form_feed();
void cmd_line_feed();
void cmd_skip_perforation_off();
void cmd_ibm_draft();
void cmd_ibm_nlq();
void cmd_ibm_elite();
void cmd_ibm_pica();
void cmd_ibm_top_of_form();
void cmd_ibm_line_spacing_1_6();
void cmd_ibm_auto_line_feed_on();
void cmd_ibm_auto_line_feed_off();
void cmd_ibm_overscore_on();
void cmd_ibm_overscore_off();
