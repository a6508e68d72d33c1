// The terminal's capabilities as its terminfo entry gives them, read once
// at start-up into a plain record, and the one routine that fills in a
// capability's parameters. Everything the screen writer sends comes from
// here.
#pragma once

#include <string>

namespace host {

struct TermInfo {
    // Cursor motion.
    std::string cup;                     // to a row and column
    std::string cuu1, cud1, cuf1, cub1;  // one step up, down, right, left
    std::string cuu, cud, cuf, cub;      // n steps
    std::string cr;                      // to the first column
    // Erasing, in the current background where the terminal has bce.
    std::string clear;  // everything, cursor home
    std::string el;     // to the end of the line
    std::string ed;     // to the end of the screen
    std::string ech;    // n characters from the cursor
    // Attributes and colours.
    std::string sgr0, op, setaf, setab, bold, blink, rev;
    // The line-drawing set.
    std::string smacs, rmacs, enacs, acsc;
    // The cursor, the bell, the screens.
    std::string civis, cnorm, bel, flash;
    std::string smcup, rmcup, sc, rc;
    std::string paste_on, paste_off;  // bracketed paste
    // The modes that decide where text lands.
    std::string csr;         // the scroll region, from one row to another
    std::string rmir;        // insert mode off
    std::string smam, rmam;  // autowrap on, off
    int colors = -1;
    int rows = -1;  // the size the entry gives (lines, cols)
    int cols = -1;
    bool bce = false;   // erasing fills with the current background
    bool am = false;    // writing the last column wraps
    bool xenl = false;  // ... only when the next character comes
    bool rgb = false;   // colour numbers are 24-bit RGB values
};

// The entry that setupterm has set up, which is then freed: the record
// holds all that the program needs of it, and filling in parameters needs
// no entry. Padding ($<...>) is left out, as no terminal emulator needs it.
TermInfo read_terminfo();

// A capability with its parameters filled in (tiparm); empty when the
// terminal lacks it.
std::string with_params(const std::string& capability, int first, int second = 0);

}  // namespace host
