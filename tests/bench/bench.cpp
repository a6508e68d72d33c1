// Quorvelle against dialog(1) and whiptail(1), each showing a 10-item menu
// with the main menu's texts in the same kind of pseudo-terminal, run
// interleaved round by round: how soon the first full frame shows and
// its bytes (per colour mode, and in two larger windows), the bytes of a
// full repaint after a resize, what one bar move costs in bytes (per
// colour mode), in time and in processor time, the bytes of opening a
// submenu (for the peers, which have none, a new menu's first frame), the
// time a bar move and a submenu take at 9600 baud, how soon Esc ends the program, the processor time it
// takes while nobody types, and its peak memory. Each figure is the median of the
// rounds; the ratios to the peers and the aims are printed beside them.
// Not a test: the figures depend on the machine, and nothing fails when an
// aim is missed.
//
//   quorvelle_bench PATH-TO-QUORVELLE PATH-TO-DIALOG PATH-TO-WHIPTAIL
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/pty_terminal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::optional<std::string>>;
using pty::PtyTerminal;

constexpr int ROUNDS = 7;
constexpr int MOVES = 4;       // Down and Up pairs measured in each run
constexpr int MODE_MOVES = 3;  // Down presses in each colour mode's run
constexpr auto IDLE = 2s;
constexpr auto QUIET = 100ms;  // no output for this long: the update is over
constexpr auto BOUND = 10s;    // anything slower is a failure, not a figure
constexpr int REPAINT_ROWS = 30;
constexpr int REPAINT_COLS = 100;
// Larger windows, where the first frame is a picture centred in blanks.
struct Size {
    int rows;
    int cols;
};
constexpr Size LARGE = {43, 132};
constexpr Size HUGE = {100, 300};
constexpr double BYTES_PER_MS_AT_9600 = 0.96;  // 8 data bits, a start and a stop bit

const char* const ESC = "\x1b";

// A program under measurement and what its screen shows.
struct Subject {
    std::string name;
    std::vector<std::string> argv;
    Env env;
    std::vector<std::string> frame;  // all show once the first frame is complete
    std::string first_item;          // under the bar at the start
    std::string second_item;         // under it after Down
    std::string submenu_key;         // opens a submenu; empty where there is none
    std::string submenu_shown;       // shows once the submenu is open
};

// One run's figures.
struct Run {
    double startup_ms = 0;
    std::vector<double> move_bytes;
    std::vector<double> key_ms;
    double key_cpu_ms = 0;
    double idle_cpu_ms = 0;
    double max_rss_kib = 0;
    double esc_ms = 0;
    double frame_bytes = 0;
    double repaint_bytes = 0;
    double submenu_bytes = 0;
    double frame_bytes_16 = 0;
    double frame_bytes_large = 0;
    double frame_bytes_huge = 0;
    std::vector<double> move_bytes_xterm;
    std::vector<double> move_bytes_no_color;
};

[[noreturn]] void fail(const Subject& subject, const std::string& what, const PtyTerminal& term)
{
    throw std::runtime_error(subject.name + ": " + what + "; " + term.describe_end());
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// A row's characters and looks, to tell when the program has redrawn it.
std::string row_look(const PtyTerminal& term, int row)
{
    std::ostringstream look;
    for (int col = 0; col < term.cols(); ++col) {
        const pty::Cell cell = term.cell(row, col);
        look << static_cast<uint32_t>(cell.ch) << ':' << cell.fg.index << ':' << cell.bg.index << ':'
             << static_cast<int>(cell.fg.kind) << static_cast<int>(cell.bg.kind) << cell.bold << cell.reverse
             << cell.blink << cell.underline << ';';
    }
    return look.str();
}

// Reads until the program has written nothing for a while.
void settle(PtyTerminal& term)
{
    while (term.wait_until([&term, seen = term.output().size()] { return term.output().size() != seen; }, QUIET)) {
    }
}

// Processor time of all the process's threads so far: the scheduler's own
// count in nanoseconds where the kernel keeps it, else the tick counts.
double cpu_ms(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total_ns = 0;
    bool counted = false;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
            double ns = 0;
            if (entry->d_name[0] != '.' && stat >> ns) {
                total_ns += ns;
                counted = true;
            }
        }
        closedir(dir);
    }
    if (counted) {
        return total_ns / 1e6;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(") ") + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; fields >> field && number <= 15; ++number) {
        if (number >= 14) {
            ticks += std::stod(field);  // utime, stime
        }
    }
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's peak resident set so far (VmHWM), in KiB.
double max_rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6));
        }
    }
    return 0;
}

bool frame_complete(const PtyTerminal& term, const Subject& subject)
{
    return std::all_of(subject.frame.begin(), subject.frame.end(),
                       [&](const std::string& text) { return term.screen_contains(text); });
}

// Starts the program and waits for its first full frame; the time it took.
std::unique_ptr<PtyTerminal> start(const Subject& subject, const Env& extra, double& startup_ms,
                                   Size size = {25, 80})
{
    pty::Launch launch;
    launch.rows = size.rows;
    launch.cols = size.cols;
    launch.argv = subject.argv;
    launch.env = subject.env;
    for (const auto& [name, value] : extra) {
        launch.env[name] = value;
    }
    const auto begun = Clock::now();
    auto term = std::make_unique<PtyTerminal>(launch);
    // The time is taken when the output has been read and emulated, before
    // the screen is searched: the search is the bench's own work.
    Clock::time_point read_at;
    if (!term->wait_until(
            [&] {
                read_at = Clock::now();
                return frame_complete(*term, subject);
            },
            BOUND)) {
        fail(subject, "no first frame", *term);
    }
    startup_ms = std::chrono::duration<double, std::milli>(read_at - begun).count();
    settle(*term);
    return term;
}

// The bytes from now until the program has written nothing for a while,
// once it has written something.
double bytes_until_settled(PtyTerminal& term, const Subject& subject, std::size_t before)
{
    if (!term.wait_until([&] { return term.output().size() != before; }, BOUND)) {
        fail(subject, "nothing written", term);
    }
    settle(term);
    return static_cast<double>(term.output().size() - before);
}

// The whole screen again after a resize to a larger terminal.
double repaint_bytes(PtyTerminal& term, const Subject& subject)
{
    const std::size_t before = term.output().size();
    term.resize(REPAINT_ROWS, REPAINT_COLS);
    const double bytes = bytes_until_settled(term, subject, before);
    if (!frame_complete(term, subject)) {
        fail(subject, "no full frame after the resize", term);
    }
    return bytes;
}

// A submenu opened from the main menu; a peer's "submenu" is a menu of its
// own, so its first frame.
double submenu_bytes(const Subject& subject, double frame_bytes)
{
    if (subject.submenu_key.empty()) {
        return frame_bytes;
    }
    double ignored = 0;
    auto term = start(subject, {}, ignored);
    const std::size_t before = term->output().size();
    term->send(subject.submenu_key);
    if (!term->wait_for_text(subject.submenu_shown, BOUND)) {
        fail(subject, "no submenu", *term);
    }
    const double bytes = bytes_until_settled(*term, subject, before);
    term->signal(SIGTERM);
    term->wait_for_exit(BOUND);
    return bytes;
}

int row_of(const PtyTerminal& term, const Subject& subject, const std::string& item)
{
    const auto found = term.find_text(item);
    if (!found) {
        fail(subject, "no \"" + item + "\" on the screen", term);
    }
    return found->first;
}

// A cursor key as a terminal sends it: ESC O x once the program has asked
// for application cursor keys (as ncurses' keypad mode does), else ESC [ x.
std::string cursor_key(const PtyTerminal& term, char final)
{
    const std::string& output = term.output();
    const std::size_t set = output.rfind("\x1b[?1h");
    const std::size_t reset = output.rfind("\x1b[?1l");
    const bool application = set != std::string::npos && (reset == std::string::npos || reset < set);
    return std::string(application ? "\x1bO" : "\x1b[") + final;
}

// One bar move: the time until both rows are redrawn, and every byte the
// program wrote for it.
void move_bar(PtyTerminal& term, const Subject& subject, const std::string& key, int from, int to, Run* run)
{
    const std::string from_before = row_look(term, from);
    const std::string to_before = row_look(term, to);
    const std::size_t bytes_before = term.output().size();
    const auto sent = Clock::now();
    term.send(key);
    Clock::time_point read_at;
    if (!term.wait_until(
            [&] {
                read_at = Clock::now();
                return row_look(term, from) != from_before && row_look(term, to) != to_before;
            },
            BOUND)) {
        fail(subject, "the bar did not move", term);
    }
    const double ms = std::chrono::duration<double, std::milli>(read_at - sent).count();
    settle(term);
    if (run) {
        run->key_ms.push_back(ms);
        run->move_bytes.push_back(static_cast<double>(term.output().size() - bytes_before));
    }
}

// The terminal's waits look for the end only now and then; a descriptor
// that becomes readable when the process ends times it to the millisecond,
// while short waits keep the terminal answering the program on the way out.
double escape_to_exit(PtyTerminal& term, const Subject& subject)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, term.pid(), 0));
    if (pidfd < 0) {
        throw std::runtime_error("pidfd_open: the kernel cannot time the end");
    }
    const auto ended = [pidfd] {
        pollfd pfd{pidfd, POLLIN, 0};
        return poll(&pfd, 1, 0) > 0;
    };
    const auto sent = Clock::now();
    term.send(ESC);
    while (!ended() && Clock::now() < sent + BOUND) {
        term.wait_until(ended, 1ms);
    }
    const double ms = ms_since(sent);
    close(pidfd);
    if (!term.wait_for_exit(BOUND)) {
        fail(subject, "Esc did not end it", term);
    }
    return ms;
}

// The first frame's bytes in a terminal of this size.
double frame_bytes_at(const Subject& subject, Size size)
{
    double ignored = 0;
    auto term = start(subject, {}, ignored, size);
    const double bytes = static_cast<double>(term->output().size());
    term->signal(SIGTERM);
    term->wait_for_exit(BOUND);
    return bytes;
}

// Down moves in a terminal of another colour mode: the bytes of each, and
// those of the first frame.
std::vector<double> mode_bytes(const Subject& subject, const Env& env, double* frame_bytes = nullptr)
{
    double ignored = 0;
    auto term = start(subject, env, ignored);
    if (frame_bytes) {
        *frame_bytes = static_cast<double>(term->output().size());
    }
    const int first = row_of(*term, subject, subject.first_item);
    const int second = row_of(*term, subject, subject.second_item);
    Run run;
    for (int move = 0; move < MODE_MOVES; ++move) {
        move_bar(*term, subject, cursor_key(*term, 'B'), first, second, &run);
        move_bar(*term, subject, cursor_key(*term, 'A'), second, first, nullptr);
    }
    escape_to_exit(*term, subject);
    return run.move_bytes;
}

Run measure(const Subject& subject)
{
    double ignored_ms = 0;
    Run run;
    auto term = start(subject, {}, run.startup_ms);
    run.frame_bytes = static_cast<double>(term->output().size());
    const pid_t pid = term->pid();

    const double cpu_before = cpu_ms(pid);
    term->wait_until([] { return false; }, IDLE);
    run.idle_cpu_ms = cpu_ms(pid) - cpu_before;

    const int first = row_of(*term, subject, subject.first_item);
    const int second = row_of(*term, subject, subject.second_item);
    const double keys_before = cpu_ms(pid);
    for (int move = 0; move < MOVES; ++move) {
        move_bar(*term, subject, cursor_key(*term, 'B'), first, second, &run);
        move_bar(*term, subject, cursor_key(*term, 'A'), second, first, nullptr);
    }
    run.key_cpu_ms = (cpu_ms(pid) - keys_before) / (2 * MOVES);
    run.max_rss_kib = max_rss_kib(pid);
    run.esc_ms = escape_to_exit(*term, subject);

    run.move_bytes_xterm = mode_bytes(subject, {{"TERM", "xterm"}});
    run.move_bytes_no_color = mode_bytes(subject, {{"NO_COLOR", "1"}});
    mode_bytes(subject, {{"TERM", "xterm-16color"}}, &run.frame_bytes_16);
    run.submenu_bytes = submenu_bytes(subject, run.frame_bytes);
    run.frame_bytes_large = frame_bytes_at(subject, LARGE);
    run.frame_bytes_huge = frame_bytes_at(subject, HUGE);

    auto resized = start(subject, {}, ignored_ms);
    run.repaint_bytes = repaint_bytes(*resized, subject);
    resized->signal(SIGTERM);
    resized->wait_for_exit(BOUND);
    return run;
}

// The medians of all runs, each figure on its own.
struct Figures {
    double startup_ms;
    double move_bytes;
    double move_bytes_xterm;
    double move_bytes_no_color;
    double key_ms;
    double key_cpu_ms;
    double max_rss_kib;
    double idle_cpu_ms;
    double esc_ms;
    double frame_bytes;
    double frame_bytes_16;
    double frame_bytes_large;
    double frame_bytes_huge;
    double repaint_bytes;
    double submenu_bytes;
    double move_ms_9600;
    double submenu_ms_9600;
};

Figures figures(const std::vector<Run>& runs)
{
    auto of = [&](double Run::*field) {
        std::vector<double> values;
        for (const Run& run : runs) {
            values.push_back(run.*field);
        }
        return median(values);
    };
    auto of_all = [&](std::vector<double> Run::*field) {
        std::vector<double> values;
        for (const Run& run : runs) {
            values.insert(values.end(), (run.*field).begin(), (run.*field).end());
        }
        return median(values);
    };
    const double move_bytes = of_all(&Run::move_bytes);
    const double submenu_bytes = of(&Run::submenu_bytes);
    return {of(&Run::startup_ms),
            move_bytes,
            of_all(&Run::move_bytes_xterm),
            of_all(&Run::move_bytes_no_color),
            of_all(&Run::key_ms),
            of(&Run::key_cpu_ms),
            of(&Run::max_rss_kib),
            of(&Run::idle_cpu_ms),
            of(&Run::esc_ms),
            of(&Run::frame_bytes),
            of(&Run::frame_bytes_16),
            of(&Run::frame_bytes_large),
            of(&Run::frame_bytes_huge),
            of(&Run::repaint_bytes),
            submenu_bytes,
            move_bytes / BYTES_PER_MS_AT_9600,
            submenu_bytes / BYTES_PER_MS_AT_9600};
}

// One line of the table: the figure for each program, our ratios to the
// peers, the aim, and whether it is met (blank where there is none).
struct Line {
    const char* measure;
    double Figures::*figure;
    const char* format;
    const char* aim;
    std::function<std::optional<bool>(double ours, double dialog, double whiptail)> met;
};

std::string formatted(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string ratio(double ours, double theirs)
{
    return theirs > 0 ? formatted("%.2fx", ours / theirs) : std::string("-");
}

void print_table(const Figures& ours, const Figures& dialog, const Figures& whiptail)
{
    const Line lines[] = {
        {"start-up to first full frame (ms)", &Figures::startup_ms, "%.2f", "<= 0.6x dialog",
         [](double q, double d, double) { return q <= 0.6 * d; }},
        {"first frame bytes, xterm-256color", &Figures::frame_bytes, "%.0f", "<= 3200",
         [](double q, double, double) { return q <= 3200; }},
        {"first frame bytes, xterm-16color", &Figures::frame_bytes_16, "%.0f", "<= whiptail",
         [](double q, double, double w) { return q <= w; }},
        {"first frame bytes, 132x43", &Figures::frame_bytes_large, "%.0f", "<= whiptail",
         [](double q, double, double w) { return q <= w; }},
        {"first frame bytes, 300x100", &Figures::frame_bytes_huge, "%.0f", "<= whiptail",
         [](double q, double, double w) { return q <= w; }},
        {"repaint bytes, resize to 100x30", &Figures::repaint_bytes, "%.0f", "<= 3200",
         [](double q, double, double) { return q <= 3200; }},
        {"bytes per bar move, xterm-256color", &Figures::move_bytes, "%.0f", "<= 58",
         [](double q, double, double) { return q <= 58; }},
        {"bytes per bar move, TERM=xterm", &Figures::move_bytes_xterm, "%.0f", "<= 65, < whiptail",
         [](double q, double, double w) { return q <= 65 && q < w; }},
        {"bytes per bar move, NO_COLOR", &Figures::move_bytes_no_color, "%.0f", "",
         [](double, double, double) { return std::nullopt; }},
        {"bytes to open a submenu", &Figures::submenu_bytes, "%.0f", "",
         [](double, double, double) { return std::nullopt; }},
        {"bar move at 9600 baud (ms)", &Figures::move_ms_9600, "%.1f", "<= whiptail",
         [](double q, double, double w) { return q <= w; }},
        {"submenu at 9600 baud (ms)", &Figures::submenu_ms_9600, "%.1f", "<= whiptail",
         [](double q, double, double w) { return q <= w; }},
        {"key to settled screen (ms)", &Figures::key_ms, "%.2f", "<= 0.85x each peer",
         [](double q, double d, double w) { return q <= 0.85 * d && q <= 0.85 * w; }},
        {"processor time per key (ms)", &Figures::key_cpu_ms, "%.3f", "<= 0.6x dialog, 0.8x whiptail",
         [](double q, double d, double w) { return q <= 0.6 * d && q <= 0.8 * w; }},
        {"peak memory, max RSS (KiB)", &Figures::max_rss_kib, "%.0f", "<= 0.85x dialog",
         [](double q, double d, double) { return q <= 0.85 * d; }},
        {"processor time while idle 2 s (ms)", &Figures::idle_cpu_ms, "%.3f", "none (below 0.1)",
         [](double q, double, double) { return q < 0.1; }},
        {"Esc to exit (ms)", &Figures::esc_ms, "%.1f", "< 75",
         [](double q, double, double) { return q < 75; }},
    };
    std::printf("| %-36s | %9s | %9s | %9s | %8s | %8s | %-29s | %-6s |\n", "", "quorvelle", "dialog", "whiptail",
                "/dialog", "/whipt.", "aim", "");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(38, '-').c_str(), std::string(11, '-').c_str(),
                std::string(11, '-').c_str(), std::string(11, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str(), std::string(31, '-').c_str(), std::string(8, '-').c_str());
    for (const Line& line : lines) {
        const double q = ours.*line.figure;
        const double d = dialog.*line.figure;
        const double w = whiptail.*line.figure;
        const auto met = line.met(q, d, w);
        std::printf("| %-36s | %9s | %9s | %9s | %8s | %8s | %-29s | %-6s |\n", line.measure,
                    formatted(line.format, q).c_str(), formatted(line.format, d).c_str(),
                    formatted(line.format, w).c_str(), ratio(q, d).c_str(), ratio(q, w).c_str(), line.aim,
                    met ? (*met ? "met" : "MISSED") : "");
    }
}

Env common_env()
{
    return {
        {"TERM", "xterm-256color"}, {"LC_ALL", "C.UTF-8"}, {"NO_COLOR", std::nullopt}, {"ESCDELAY", std::nullopt},
    };
}

Subject quorvelle(const std::string& path, const std::string& capture)
{
    Subject subject{"quorvelle", {path}, common_env(), {}, "re-Initialize", "Line spacing", "L", "Line Spacing Menu"};
    subject.env["QUORVELLE_PRINTER"] = "file:" + capture;
    subject.env["QUORVELLE_SOUND"] = "off";
    // The caption is on the last row: the frame is complete when it shows.
    subject.frame = {"Quorvelle", "oSshell", "Written by the Quorvelle developers - for Epson LQ printers"};
    return subject;
}

// A peer's menu: the main menu's ten items, tagged 1 to 10.
Subject peer(const std::string& name, const std::string& path)
{
    const char* const items[] = {"re-Initialize",  "Line spacing", "printing stYle", "printing Color", "printing Fonts",
                                 "Enhancement",    "iBm codes",    "Odds & Ends",    "RESERVED",       "oSshell"};
    Subject subject{name, {path, "--menu", "Quorvelle", "20", "50", "10"}, common_env(), {}, "re-Initialize",
                    "Line spacing", "", ""};
    for (std::size_t i = 0; i < std::size(items); ++i) {
        subject.argv.push_back(std::to_string(i + 1));
        subject.argv.push_back(items[i]);
    }
    subject.frame = {"Quorvelle", "re-Initialize", "oSshell", "Cancel"};
    return subject;
}

Subject dialog(const std::string& path)
{
    Subject subject = peer("dialog", path);
    subject.env["DIALOGRC"] = "/dev/null";  // its built-in look, whatever the user's file says
    return subject;
}

Subject whiptail(const std::string& path)
{
    Subject subject = peer("whiptail", path);
    subject.env["NEWT_COLORS"] = std::nullopt;  // its built-in look
    return subject;
}

// A capture file of its own for the printer, removed at the end.
class CaptureFile {
public:
    CaptureFile()
    {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvelle-bench-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            throw std::runtime_error("cannot make a capture file in " + path_);
        }
        close(fd);
    }
    ~CaptureFile() { unlink(path_.c_str()); }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PATH-TO-QUORVELLE PATH-TO-DIALOG PATH-TO-WHIPTAIL\n", argv[0]);
        return 2;
    }
    try {
        const CaptureFile capture;
        const Subject subjects[] = {quorvelle(argv[1], capture.path()), dialog(argv[2]), whiptail(argv[3])};
        // What any program pays to show the frame's texts in a new
        // pseudo-terminal: printf(1) printing them.
        const Subject floor{"printf", {"/usr/bin/printf", "Quorvelle re-Initialize oSshell Cancel"}, common_env(),
                            {"Quorvelle", "re-Initialize", "oSshell", "Cancel"}, "", "", "", ""};
        std::vector<Run> runs[3];
        std::vector<double> floor_ms;
        // Round by round, so that whatever else the machine does falls on
        // all three alike.
        for (int round = 0; round < ROUNDS; ++round) {
            for (std::size_t i = 0; i < std::size(subjects); ++i) {
                runs[i].push_back(measure(subjects[i]));
            }
            floor_ms.emplace_back();
            start(floor, {}, floor_ms.back());
        }
        std::printf("quorvelle against dialog and whiptail showing a 10-item menu of the main menu's texts; 80x25 "
                    "pseudo-terminal unless said, xterm-256color unless said; medians of %d interleaved rounds (%d bar moves "
                    "each)\n\n",
                    ROUNDS, 2 * MOVES);
        const Figures ours = figures(runs[0]);
        const Figures dialog_figures = figures(runs[1]);
        const Figures whiptail_figures = figures(runs[2]);
        print_table(ours, dialog_figures, whiptail_figures);
        const double least = median(floor_ms);
        std::printf("\nstart-up floor (printf of the frame's texts in the same terminal): %.2f ms; above it quorvelle "
                    "%.2f, dialog %.2f, whiptail %.2f ms (%s dialog's)\n",
                    least, ours.startup_ms - least, dialog_figures.startup_ms - least,
                    whiptail_figures.startup_ms - least,
                    ratio(ours.startup_ms - least, dialog_figures.startup_ms - least).c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvelle_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
