// A program running in a pseudo-terminal, with a terminal emulator reading
// its output: a test starts it, types bytes, waits until the screen shows
// something or the program ends, and reads what a user would see, cell by
// cell, with colours, attributes and the cursor.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace pty {

using namespace std::chrono_literals;

// Generous: these waits end as soon as their condition holds.
inline constexpr std::chrono::milliseconds DEFAULT_WAIT = 15s;

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// A colour as the program chose it: the terminal's default, an entry of
// its palette, or a direct RGB value; rgb is what the emulator shows.
struct Colour {
    enum class Kind { default_colour, indexed, direct };
    Kind kind = Kind::default_colour;
    int index = -1;  // for indexed
    Rgb rgb;
};

struct Cell {
    char32_t ch = U' ';  // U' ' for an empty cell
    Colour fg;
    Colour bg;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool underline = false;
    // Nothing written there since an erase. This emulator erases in the
    // present background colour (bce); a terminal without bce shows its
    // default background in such a cell.
    bool erased = false;
};

struct Cursor {
    int row = 0;
    int col = 0;
    bool visible = true;
};

struct Launch {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // Variables to set (a value) or to remove (nullopt); the rest of the
    // environment is inherited. TERM is xterm-256color unless given here.
    std::map<std::string, std::optional<std::string>> env;
    int rows = 25;
    int cols = 80;
    bool stdin_from_dev_null = false;
    // Written to the emulator before the program starts, as if an earlier
    // program had left it on the screen.
    std::string earlier_output;
    // Runs the program as a job of a small job-control shell (its own
    // process group, in the foreground), as an interactive shell would:
    // only then do stop signals from outside stop it. Without this the
    // program is the session leader and a SIGTSTP sent to it is dropped.
    bool as_job = false;
};

class PtyTerminal {
public:
    explicit PtyTerminal(const Launch& launch);
    ~PtyTerminal();  // a program still running is killed
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    // The program's process (inside the job when as_job).
    pid_t pid() const { return program_; }

    // --- input ---
    void send(std::string_view bytes);
    // To the program's process.
    void signal(int number);
    // A new window size: the emulator and the pseudo-terminal change, and
    // the kernel tells the program (SIGWINCH).
    void resize(int rows, int cols);
    // A terminal that takes no output (false) as a stalled network would
    // leave it, and one that takes it again (true).
    void take_output(bool taken);
    // Closes the window: the line hangs up (the kernel sends SIGHUP) and
    // nothing more is read or sent; the end can still be waited for.
    void hang_up();

    // --- waiting (each bounded by its timeout; false when it ran out) ---
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = DEFAULT_WAIT);
    bool wait_for_text(std::string_view utf8, std::chrono::milliseconds timeout = DEFAULT_WAIT);
    bool wait_for_exit(std::chrono::milliseconds timeout = DEFAULT_WAIT);
    // Reads what the program has written so far, without waiting for more.
    void pump();

    // --- the screen ---
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    Cell cell(int row, int col) const;
    std::string row_text(int row) const;  // UTF-8, trailing blanks kept
    std::string screen_text() const;      // rows joined with '\n'
    bool screen_contains(std::string_view utf8) const;
    // The first position of a text on the screen, if it is there.
    std::optional<std::pair<int, int>> find_text(std::string_view utf8) const;
    Cursor cursor() const;
    bool alternate_screen() const { return alternate_screen_; }
    bool mouse_reporting_seen() const { return mouse_seen_; }
    int bells() const { return bells_; }
    // Every byte the program wrote, for diagnostics and output counts.
    const std::string& output() const { return output_; }
    // The modes of the terminal line now (the program's, while it runs).
    termios modes() const;

    // --- the end ---
    bool exited() const { return status_.has_value(); }
    // The exit status after a normal exit; nullopt otherwise. As a job, the
    // shell ends as the program did.
    std::optional<int> exit_status() const;
    // The signal that ended the program; nullopt otherwise.
    std::optional<int> terminating_signal() const;
    // A description of the end, for failure messages.
    std::string describe_end() const;

private:
    void start(const Launch& launch);
    bool read_available(int timeout_ms);
    void reap();
    friend struct EmulatorEvents;

    int master_ = -1;
    pid_t pid_ = -1;      // the child of the test: the program or its shell
    pid_t program_ = -1;
    std::optional<int> status_;
    int rows_;
    int cols_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool alternate_screen_ = false;
    bool cursor_visible_ = true;
    bool mouse_seen_ = false;
    int bells_ = 0;
    std::string output_;
};

// The UTF-8 form of one code point.
std::string utf8(char32_t code);

}  // namespace pty
