// Quorvelle against dialog(1) in the same kind of pseudo-terminal: how soon
// the first full frame shows, what one bar move costs in bytes and in time,
// how soon Esc ends the program, the processor time it takes while nobody
// types, and its peak memory. Each figure is the median of a few runs; the
// aims are printed beside them. Not a test: the figures depend on the
// machine, and nothing fails when an aim is missed.
//
//   quorvelle_bench PATH-TO-QUORVELLE PATH-TO-DIALOG
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

constexpr int RUNS = 5;
constexpr int MOVES = 10;  // Down presses measured in each run
constexpr auto IDLE = 2s;
constexpr auto QUIET = 100ms;  // no output for this long: the update is over
constexpr auto BOUND = 10s;    // anything slower is a failure, not a figure

const char* const ESC = "\x1b";

// A program under measurement and what its screen shows.
struct Subject {
    std::string name;
    std::vector<std::string> argv;
    Env env;
    std::vector<std::string> frame;  // all show once the first frame is complete
    std::string first_item;          // under the bar at the start
    std::string second_item;         // under it after Down
};

// One run's figures.
struct Run {
    double startup_ms = 0;
    std::vector<double> move_bytes;
    std::vector<double> key_ms;
    double idle_cpu_ms = 0;
    double max_rss_kib = 0;
    double esc_ms = 0;
    double esc_no_delay_ms = 0;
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
std::unique_ptr<PtyTerminal> start(const Subject& subject, const Env& extra, double& startup_ms)
{
    pty::Launch launch;
    launch.argv = subject.argv;
    launch.env = subject.env;
    for (const auto& [name, value] : extra) {
        launch.env[name] = value;
    }
    const auto begun = Clock::now();
    auto term = std::make_unique<PtyTerminal>(launch);
    if (!term->wait_until([&] { return frame_complete(*term, subject); }, BOUND)) {
        fail(subject, "no first frame", *term);
    }
    startup_ms = ms_since(begun);
    settle(*term);
    return term;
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
    if (!term.wait_until([&] { return row_look(term, from) != from_before && row_look(term, to) != to_before; },
                         BOUND)) {
        fail(subject, "the bar did not move", term);
    }
    const double ms = ms_since(sent);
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

Run measure(const Subject& subject)
{
    Run run;
    auto term = start(subject, {}, run.startup_ms);
    const pid_t pid = term->pid();

    const double cpu_before = cpu_ms(pid);
    term->wait_until([] { return false; }, IDLE);
    run.idle_cpu_ms = cpu_ms(pid) - cpu_before;

    const int first = row_of(*term, subject, subject.first_item);
    const int second = row_of(*term, subject, subject.second_item);
    for (int move = 0; move < MOVES; ++move) {
        move_bar(*term, subject, cursor_key(*term, 'B'), first, second, &run);
        move_bar(*term, subject, cursor_key(*term, 'A'), second, first, nullptr);
    }
    run.max_rss_kib = max_rss_kib(pid);
    run.esc_ms = escape_to_exit(*term, subject);

    double ignored = 0;
    auto quick = start(subject, {{"ESCDELAY", "0"}}, ignored);
    run.esc_no_delay_ms = escape_to_exit(*quick, subject);
    return run;
}

// The medians of all runs, each figure on its own.
struct Figures {
    double startup_ms;
    double move_bytes;
    double key_ms;
    double esc_ms;
    double esc_no_delay_ms;
    double idle_cpu_ms;
    double max_rss_kib;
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
    return {of(&Run::startup_ms), of_all(&Run::move_bytes), of_all(&Run::key_ms), of(&Run::esc_ms),
            of(&Run::esc_no_delay_ms), of(&Run::idle_cpu_ms), of(&Run::max_rss_kib)};
}

Figures measure_runs(const Subject& subject)
{
    std::vector<Run> runs;
    for (int run = 0; run < RUNS; ++run) {
        runs.push_back(measure(subject));
    }
    return figures(runs);
}

// One line of the table: the figure for each program, the aim, and whether
// the aim is met (blank where there is none).
struct Line {
    const char* measure;
    double Figures::*figure;
    const char* format;
    const char* aim;
    std::function<std::optional<bool>(double ours, double theirs)> met;
};

void print_table(const Figures& ours, const Figures& theirs)
{
    const Line lines[] = {
        {"start-up to first full frame (ms)", &Figures::startup_ms, "%.1f", "no slower than dialog",
         [](double q, double d) { return q <= d; }},
        {"bytes written for one bar move (Down)", &Figures::move_bytes, "%.0f", "at most 100",
         [](double q, double) { return q <= 100; }},
        {"key to screen (ms)", &Figures::key_ms, "%.2f", "", [](double, double) { return std::nullopt; }},
        {"Esc to exit (ms)", &Figures::esc_ms, "%.1f", "within 50", [](double q, double) { return q <= 50; }},
        {"Esc to exit with ESCDELAY=0 (ms)", &Figures::esc_no_delay_ms, "%.1f", "",
         [](double, double) { return std::nullopt; }},
        {"processor time while idle 2 s (ms)", &Figures::idle_cpu_ms, "%.3f", "none (below 0.1)",
         [](double q, double) { return q < 0.1; }},
        {"peak memory, max RSS (KiB)", &Figures::max_rss_kib, "%.0f", "below dialog's",
         [](double q, double d) { return q < d; }},
    };
    std::printf("%-40s %12s %12s   %-22s %s\n", "", "quorvelle", "dialog", "aim", "");
    for (const Line& line : lines) {
        char q[32];
        char d[32];
        std::snprintf(q, sizeof q, line.format, ours.*line.figure);
        std::snprintf(d, sizeof d, line.format, theirs.*line.figure);
        const auto met = line.met(ours.*line.figure, theirs.*line.figure);
        std::printf("%-40s %12s %12s   %-22s %s\n", line.measure, q, d, line.aim,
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
    Subject subject{"quorvelle", {path}, common_env(), {}, "re-Initialize", "Line spacing"};
    subject.env["QUORVELLE_PRINTER"] = "file:" + capture;
    subject.env["QUORVELLE_SOUND"] = "off";
    // The caption is on the last row: the frame is complete when it shows.
    subject.frame = {"Quorvelle", "oSshell", "Written by the Quorvelle developers - for Epson LQ printers"};
    return subject;
}

Subject dialog(const std::string& path)
{
    const char* const items[] = {"Item one", "Item two",   "Item three", "Item four", "Item five",
                                 "Item six", "Item seven", "Item eight", "Item nine", "Item ten"};
    Subject subject{"dialog", {path, "--menu", "Pick one", "20", "50", "10"}, common_env(), {}, "Item one",
                    "Item two"};
    for (std::size_t i = 0; i < std::size(items); ++i) {
        subject.argv.push_back(std::to_string(i + 1));
        subject.argv.push_back(items[i]);
    }
    subject.env["DIALOGRC"] = "/dev/null";  // its built-in look, whatever the user's file says
    subject.frame = {"Pick one", "Item one", "Item ten", "Cancel"};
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PATH-TO-QUORVELLE PATH-TO-DIALOG\n", argv[0]);
        return 2;
    }
    try {
        const CaptureFile capture;
        const Figures ours = measure_runs(quorvelle(argv[1], capture.path()));
        const Figures theirs = measure_runs(dialog(argv[2]));
        std::printf("quorvelle against dialog --menu with 10 items; 80x25 xterm-256color pseudo-terminal; "
                    "medians of %d runs (%d bar moves each)\n\n",
                    RUNS, MOVES);
        print_table(ours, theirs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvelle_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
