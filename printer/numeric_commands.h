// The printer commands that carry a number: a one-line dialog at the foot
// of the screen asks for it, and its low 8 bits go out as one byte of the
// command's sequence.
#pragma once

#include <cstdint>
#include <span>

// Stands in a sequence for the byte taken from the number.
inline constexpr uint16_t PRN_NUMBER_BYTE = 0x100;

struct NumericCommand {
    const char* name;                 // the menu action that runs it
    uint8_t left, right;              // the dialog's columns; its rows are 22 to 24
    const char* prompt;
    std::span<const uint16_t> codes;  // bytes, and PRN_NUMBER_BYTE where the number goes
    const char* written_as;           // as printer manuals write it
    const char* meaning;
};

extern const std::span<const NumericCommand> NUMERIC_COMMANDS;

// Readiness check, the dialog, the bytes with the number sent as one
// command, the chime.
void cmd_run_numeric(const NumericCommand& command);

// The row that a menu action runs; null for any other routine.
const NumericCommand* cmd_find_numeric(void (*action)());

void cmd_line_spacing_n_360();
void cmd_line_spacing_n_180();
void cmd_line_spacing_n_60();
void cmd_page_length_lines();
void cmd_page_length_inches();
void cmd_skip_perforation();
void cmd_ibm_line_feed_n_216();
void cmd_ibm_line_spacing_n_72();
