// The real terminal: checked and set up at the start (its terminfo entry
// read once), shown through the screen writer, lent to an interpreter and
// taken back, and given back as it was at the end.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/host/process/signals.h"
#include "platform/host/terminal/presenter.h"
#include "platform/host/terminal/screen_writer.h"
#include "platform/host/terminal/terminfo.h"

namespace host {

// The modes that decide where text lands, as the screen writer draws:
// the scroll region the whole screen (of this many rows), origin and
// insert mode off, autowrap as the entry says, the normal character set.
// Set whenever the program takes the terminal, since what ran before (a
// command at the prompt, a pager killed half-way) may have left any of
// them behind; nothing else the user set is touched.
std::string drawing_modes(const TermInfo& info, int rows);

// What takes the alternate screen again after an interpreter, wherever it
// left the terminal; empty without one.
std::string alternate_screen_again(const TermInfo& info, int rows);

// What the signal handlers send to leave the program's screen and to
// enter it again, for a terminal with this entry and this many rows.
// Entering saves the cursor, sets the drawing modes and turns on
// bracketed paste; leaving puts back the attributes, the cursor (shown,
// where it was) and the screen, and turns paste off. Without an
// alternate screen the program's last picture stays, and the cursor is
// left at the start of the last row, which is cleared. Nothing at the end
// asks the terminal anything: an answer that came late would be left for
// the shell. What was typed ahead is dropped as it stands.
Handover prepared_handover(const TermInfo& info, bool colour, int rows);

// What a terminal with this entry shows, in a UTF-8 locale or not, with
// NO_COLOR as it is set. Colours need both setaf and setab.
Capabilities terminal_capabilities(const TermInfo& info, bool unicode, const char* no_color);

class Terminal {
public:
    // Why the terminal cannot be used, as one line for standard error;
    // empty when it can. Touches nothing on the screen; a usable terminal's
    // entry is left set up for open().
    static std::string unusable_reason();
    // The terminal checked (unless unusable_reason has) and set up; null
    // and one line for standard error when it cannot be used.
    static std::unique_ptr<Terminal> open(std::string& error);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool monochrome() const { return caps_.colours == ColorSupport::monochrome; }
    Presenter& presenter() { return *presenter_; }
    // The size from the kernel, after a resize.
    void refresh_size();
    // The terminal's content and state are unknown (after a continue): the
    // next present repaints all of it.
    void forget_screen();
    // To an interpreter and back: it writes in the default attributes,
    // with bracketed paste off; afterwards the alternate screen is taken
    // again, the drawing modes are set again and the screen is repainted.
    void lend();
    void reclaim();
    // Gives the terminal back as it was (input typed ahead dropped).
    void close();

private:
    Terminal() = default;
    std::pair<int, int> kernel_size() const;
    bool colour() const { return caps_.colours != ColorSupport::monochrome; }

    TermInfo info_;
    Capabilities caps_;
    Handover handover_;
    std::unique_ptr<ScreenWriter> writer_;
    std::unique_ptr<Presenter> presenter_;
    bool open_ = false;
};

}  // namespace host
