// The host in a real (pseudo-)terminal: a small program on the host PC
// draws a known picture, and the tests look at what the terminal shows,
// type keys, send signals, resize the window and run the interpreter.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/host/terminal/vga_palette.h"
#include "support/pty_terminal.h"
#include "support/terminal_checks.h"

namespace {

using pty::Colour;
using pty::Launch;
using pty::PtyTerminal;
using Env = std::map<std::string, std::optional<std::string>>;

constexpr const char* EARLIER = "EARLIER OUTPUT";
const std::string EARLIER_OUTPUT = std::string(EARLIER) + "\r\n";

// The probe's attribute samples: "AB" at row 2, column 4 * index.
constexpr uint8_t SAMPLE_ATTRS[] = {0x07, 0x1E, 0x4F, 0x06, 0x70, 0x8E, 0x0F, 0x08, 0x2A, 0x9E, 0xF0};

Launch probe_launch(const Env& env = {}, int rows = 25, int cols = 80)
{
    Launch launch;
    launch.argv = {HOST_PROBE_BINARY};
    launch.env = {
        {"LC_ALL", "C.UTF-8"},   {"NO_COLOR", std::nullopt},        {"ESCDELAY", std::nullopt},
        {"COMSPEC", "/bin/sh"},  {"QUORVELLE_PRINTER", "file:/dev/null"}, {"QUORVELLE_SOUND", "off"},
        {"PS1", "SHELL> "},      {"ENV", std::nullopt},
    };
    for (const auto& [name, value] : env) {
        launch.env[name] = value;
    }
    launch.rows = rows;
    launch.cols = cols;
    launch.earlier_output = EARLIER_OUTPUT;
    return launch;
}

// True when the output has set a colour: SGR 30-49 or 90-107, in any form.
bool colour_set_in(const std::string& output)
{
    for (std::size_t at = output.find("\x1b["); at != std::string::npos; at = output.find("\x1b[", at + 1)) {
        std::size_t end = at + 2;
        while (end < output.size() && (std::isdigit(static_cast<unsigned char>(output[end])) || output[end] == ';' ||
                                       output[end] == ':')) {
            ++end;
        }
        if (end >= output.size() || output[end] != 'm') {
            continue;
        }
        std::size_t from = at + 2;
        while (from < end) {
            const std::size_t stop = std::min(output.find_first_of(";:", from), end);
            const int value = stop > from ? std::stoi(output.substr(from, stop - from)) : 0;
            if ((value >= 30 && value <= 49) || (value >= 90 && value <= 107)) {
                return true;
            }
            from = stop + 1;
        }
    }
    return false;
}

// A process's first child, as /proc lists it; 0 when it has none.
pid_t first_child(pid_t parent)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

int cube(uint8_t vga_colour) { return host::xterm_cube_index(host::vga_palette()[vga_colour]); }

class HostTerminal : public ::testing::Test {
protected:
    std::unique_ptr<PtyTerminal> term;
    std::filesystem::path dir;

    void TearDown() override
    {
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }

    // An interpreter of the test's own: a shell script with this body.
    std::string interpreter(const std::string& body)
    {
        if (dir.empty()) {
            char name[] = "/tmp/quorvelle-probe-XXXXXX";
            EXPECT_NE(mkdtemp(name), nullptr);
            dir = name;
        }
        const std::filesystem::path path = dir / ("interpreter" + std::to_string(++interpreters_));
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    static void SetUpTestSuite()
    {
        // The fatal-signal cases end in a signal that would dump core.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
    }

    // The whole picture is on the screen at (top, left): its first line,
    // both ends of its last row (drawn last), and the samples between.
    bool picture_shown(int top = 0, int left = 0) const
    {
        return term->find_text("PROBE READY") == std::pair{top, left} && term->cell(top + 2, left + 40).ch == U'A' &&
               term->cell(top + 4, left).ch != U' ' && term->cell(top + 24, left).ch == U'Y' &&
               term->cell(top + 24, left + 79).ch == U'Z';
    }

    void wait_for_picture(int top = 0, int left = 0)
    {
        ASSERT_TRUE(term->wait_until([&] { return picture_shown(top, left); })) << term->describe_end();
    }

    void start(const Launch& launch)
    {
        term = std::make_unique<PtyTerminal>(launch);
        wait_for_picture();
    }
    void start_with(const Env& env) { start(probe_launch(env)); }
    void start() { start(probe_launch()); }

    void press(const std::string& keys, const std::string& then_shown)
    {
        term->send(keys);
        ASSERT_TRUE(term->wait_for_text(then_shown)) << "after " << keys << ": " << term->describe_end();
    }

    void expect_given_back()
    {
        EXPECT_FALSE(term->alternate_screen());
        EXPECT_EQ(term->row_text(0).substr(0, std::strlen(EARLIER)), EARLIER);
        EXPECT_FALSE(term->screen_contains("PROBE"));
        const pty::Cursor cursor = term->cursor();
        EXPECT_TRUE(cursor.visible);
        EXPECT_EQ(cursor.row, 1);
        EXPECT_EQ(cursor.col, 0);
        EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
    }

private:
    int interpreters_ = 0;
};

// ---------------------------------------------------------------------------
// The picture

TEST_F(HostTerminal, AttributesShowInTheVgaColours)
{
    start();
    for (std::size_t i = 0; i < sizeof SAMPLE_ATTRS; ++i) {
        const uint8_t attr = SAMPLE_ATTRS[i];
        const pty::Cell cell = term->cell(2, static_cast<int>(i * 4));
        SCOPED_TRACE("attribute " + std::to_string(attr));
        EXPECT_EQ(cell.ch, U'A');
        EXPECT_EQ(cell.fg.kind, Colour::Kind::indexed);
        EXPECT_EQ(cell.fg.index, cube(attr & 0x0F));
        EXPECT_EQ(cell.bg.index, cube((attr >> 4) & 0x07));
        EXPECT_EQ(cell.blink, (attr & 0x80) != 0);
        EXPECT_FALSE(cell.bold);
        EXPECT_FALSE(cell.reverse);
    }
    // Brown is the VGA's brown (the cube's AF5F00h), not a dark yellow.
    EXPECT_EQ(term->cell(2, 12).fg.index, 130);
    EXPECT_FALSE(term->mouse_reporting_seen());
}

TEST_F(HostTerminal, Cp437GlyphsShowAsUnicode)
{
    start();
    const std::string glyphs = "╔═╗║│─┌┐█░☺é";
    EXPECT_EQ(term->row_text(4).substr(0, glyphs.size()), glyphs);
    EXPECT_EQ(term->cell(24, 0).ch, U'Y');
    EXPECT_EQ(term->cell(24, 79).ch, U'Z');
}

TEST_F(HostTerminal, WithoutUtf8BoxesUseTheLineDrawingSet)
{
    start_with({{"LC_ALL", "C"}});
    EXPECT_EQ(term->row_text(4).substr(0, std::strlen("┌─┐││─┌┐")), "┌─┐││─┌┐");
    EXPECT_EQ(term->cell(4, 10).ch, U'o');
    EXPECT_EQ(term->cell(4, 11).ch, U'e');
}

TEST_F(HostTerminal, TheBiosCursorIsTheTerminalCursor)
{
    start();
    EXPECT_FALSE(term->cursor().visible);
    term->send("v");
    ASSERT_TRUE(term->wait_until([&] { return term->cursor().visible; })) << term->describe_end();
    EXPECT_EQ(term->cursor().row, 10);
    EXPECT_EQ(term->cursor().col, 20);
    term->send("h");
    ASSERT_TRUE(term->wait_until([&] { return !term->cursor().visible; })) << term->describe_end();
}

TEST_F(HostTerminal, OnlyWhatChangedIsSent)
{
    start();
    press("a", "key 1E61");
    const std::size_t before = term->output().size();
    press("t", "ticked");
    press("c", "key 2E63");
    // Two short status lines, not a screen (which is several kilobytes).
    EXPECT_LT(term->output().size() - before, 200u);
}

TEST_F(HostTerminal, TheBellRings)
{
    start();
    term->send("b");
    EXPECT_TRUE(term->wait_until([&] { return term->bells() == 1; })) << term->describe_end();
}

// ---------------------------------------------------------------------------
// Monochrome

struct MonochromeCase {
    const char* name;
    Env env;
};

TEST_F(HostTerminal, NoColourGivesAMonochromeVgaShownWithoutColours)
{
    const MonochromeCase cases[] = {
        {"NO_COLOR", {{"NO_COLOR", "1"}}},
        {"a terminal without colours", {{"TERM", "vt100"}}},
    };
    for (const MonochromeCase& c : cases) {
        SCOPED_TRACE(c.name);
        start_with(c.env);
        EXPECT_TRUE(term->screen_contains("display 07 equipment 4030"));
        for (int col = 0; col < 44; ++col) {
            EXPECT_EQ(term->cell(2, col).fg.kind, Colour::Kind::default_colour) << col;
            EXPECT_EQ(term->cell(2, col).bg.kind, Colour::Kind::default_colour) << col;
        }
        EXPECT_FALSE(colour_set_in(term->output()));
        const pty::Cell plain = term->cell(2, 0);     // 07h
        const pty::Cell bright = term->cell(2, 24);   // 0Fh
        const pty::Cell reverse = term->cell(2, 16);  // 70h
        const pty::Cell blinking = term->cell(2, 20); // 8Eh
        EXPECT_FALSE(plain.bold || plain.reverse || plain.blink);
        EXPECT_TRUE(bright.bold);
        EXPECT_TRUE(reverse.reverse);
        EXPECT_TRUE(blinking.blink);
        term->send("q");
        ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    }
}

TEST_F(HostTerminal, EightColourTerminalsShowIntensityAsBold)
{
    start_with({{"TERM", "xterm"}});
    EXPECT_TRUE(term->screen_contains("display 08 equipment 4020"));
    const pty::Cell yellow_on_blue = term->cell(2, 4);  // 1Eh
    EXPECT_EQ(yellow_on_blue.fg.index, 3);
    EXPECT_EQ(yellow_on_blue.bg.index, 4);
    EXPECT_TRUE(yellow_on_blue.bold);
    EXPECT_FALSE(term->cell(2, 0).bold);
}

// ---------------------------------------------------------------------------
// Keys

struct KeyCase {
    const char* bytes;
    const char* shown;
};

TEST_F(HostTerminal, ControlKeysArriveAsKeys)
{
    const KeyCase cases[] = {
        {"\x03", "key 2E03"},  // Ctrl-C through the BIOS is a key
        {"\x1c", "key 2B1C"},  // Ctrl-backslash
        {"\x13", "key 1F13"},  // Ctrl-S
        {"\r", "key 1C0D"},    // CR stays CR
        {"\x1b", "key 011B"},  // a lone Esc, after the delay
        {"\x1b[A", "key 4800"},
    };
    start();
    for (const KeyCase& c : cases) {
        press(c.bytes, c.shown);
    }
    EXPECT_FALSE(term->exited());
}

// Ctrl-Z is no key: it stops the program (here the session leader, whose
// stop the kernel drops, so that it goes on at once), and the key typed
// after it is the next one read.
TEST_F(HostTerminal, CtrlZIsNoKey)
{
    start();
    term->send("\x1a");
    press("a", "key 1E61");
    EXPECT_FALSE(term->screen_contains("2C1A")) << term->screen_text();
}

TEST_F(HostTerminal, DosDropsTypedAheadKeys)
{
    start();
    press("f", "flush armed");
    press("gabc", "flushed");
    press("d", "after flush 2064");
}

TEST_F(HostTerminal, CtrlCFoundByDosEndsTheProgramWithTheTerminalGivenBack)
{
    start();
    press("f", "flush armed");
    term->send("g\x03");
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    EXPECT_EQ(term->exit_status(), 130) << term->describe_end();
    expect_given_back();
}

// ---------------------------------------------------------------------------
// Ends

struct EndCase {
    const char* name;
    const char* key;  // typed, or else
    int signal;       // sent
    std::optional<int> status;
    std::optional<int> by_signal;
};

TEST_F(HostTerminal, WhateverEndsItTheTerminalIsGivenBack)
{
    const EndCase cases[] = {
        {"normal return", "q", 0, 0, std::nullopt},
        {"return with a status", "x", 0, 7, std::nullopt},
        {"SIGTERM", nullptr, SIGTERM, 128 + SIGTERM, std::nullopt},
        {"SIGHUP", nullptr, SIGHUP, 128 + SIGHUP, std::nullopt},
        {"SIGINT", nullptr, SIGINT, 128 + SIGINT, std::nullopt},
        {"SIGQUIT", nullptr, SIGQUIT, 128 + SIGQUIT, std::nullopt},
        {"a fault", "k", 0, std::nullopt, SIGSEGV},
        {"SIGSEGV sent", nullptr, SIGSEGV, std::nullopt, SIGSEGV},
        {"SIGABRT sent", nullptr, SIGABRT, std::nullopt, SIGABRT},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        if (c.key) {
            term->send(c.key);
        } else {
            term->signal(c.signal);
        }
        ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
        EXPECT_EQ(term->exit_status(), c.status) << term->describe_end();
        EXPECT_EQ(term->terminating_signal(), c.by_signal) << term->describe_end();
        expect_given_back();
    }
}

// A normal end on a terminal that takes no output still ends: the leave
// sequence gives up, and the modes come back all the same.
TEST_F(HostTerminal, AnEndWhileTheTerminalTakesNoOutputStillEnds)
{
    start();
    term->take_output(false);
    term->send("e");
    const bool ended = term->wait_for_exit();
    term->take_output(true);
    ASSERT_TRUE(ended) << "waiting in system call " << waiting_in_syscall(term->pid());
    EXPECT_EQ(term->exit_status(), 0);
    EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
}

TEST_F(HostTerminal, ClosingTheTerminalEndsTheProgram)
{
    start();
    term->hang_up();
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    EXPECT_EQ(term->exit_status(), 128 + SIGHUP);
}

TEST_F(HostTerminal, InputTypedBeforeTheEndDoesNotReachTheShell)
{
    Launch launch = probe_launch();
    const std::string probe = launch.argv[0];
    // What the next program reads: nothing left over from the probe.
    launch.argv = {"/bin/sh", "-c",
                   probe + "; stty -icanon min 0 time 5; echo \"LEFT[$(dd bs=64 count=1 2>/dev/null)]\""};
    start(launch);
    press("w", "waiting for input");
    term->send("zzz");
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    EXPECT_TRUE(term->screen_contains("LEFT[]")) << term->describe_end();
}

TEST_F(HostTerminal, AStopGivesTheTerminalBackAndAContinueTakesItAgain)
{
    Launch launch = probe_launch();
    launch.as_job = true;
    start(launch);
    term->signal(SIGTSTP);
    // The screen goes back first, then the modes.
    ASSERT_TRUE(term->wait_until([&] { return !term->alternate_screen() && same_modes(term->modes(), fresh_modes()); }))
        << term->describe_end();
    EXPECT_TRUE(term->wait_until([&] { return process_state(term->pid()) == 'T'; }));
    EXPECT_TRUE(term->screen_contains(EARLIER));
    EXPECT_TRUE(term->cursor().visible);

    term->signal(SIGCONT);
    ASSERT_TRUE(term->wait_until([&] { return term->alternate_screen() && picture_shown(); })) << term->describe_end();
    EXPECT_FALSE(term->cursor().visible);
    EXPECT_EQ(term->row_text(4).substr(0, std::strlen("╔═╗")), "╔═╗");
    press("a", "key 1E61");
    term->send("q");
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    EXPECT_EQ(term->exit_status(), 0);
}

// ---------------------------------------------------------------------------
// What the terminal is left with

// Where the user's cursor was: row 5, column 10, after the earlier output.
const std::string CURSOR_AT_5_10 = "\x1b[6;11H";

struct CursorEndCase {
    const char* name;
    const char* key;  // typed, or else
    int signal;       // sent
};

TEST_F(HostTerminal, TheCursorComesBackToItsRowAndColumn)
{
    const CursorEndCase cases[] = {
        {"normal return", "q", 0},
        {"SIGTERM", nullptr, SIGTERM},
        {"a fault", "k", 0},
    };
    for (const CursorEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = probe_launch();
        launch.earlier_output = EARLIER_OUTPUT + CURSOR_AT_5_10;
        start(launch);
        if (c.key) {
            term->send(c.key);
        } else {
            term->signal(c.signal);
        }
        ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
        EXPECT_FALSE(term->alternate_screen());
        EXPECT_EQ(term->cursor().row, 5);
        EXPECT_EQ(term->cursor().col, 10);
        EXPECT_TRUE(term->cursor().visible);
    }
}

// Without an alternate screen the earlier screen cannot come back: on
// every end, and on a stop, the program's last picture stays and the
// cursor goes to the start of the terminal's last row, which is cleared
// for the shell's prompt. A resize counts: the last row is the new one's.
struct BareEndCase {
    const char* name;
    const char* key;  // typed, or else
    int signal;       // sent
    int rows = 25;    // resized to first
};

TEST_F(HostTerminal, WithoutAnAlternateScreenThePictureStaysAndTheCursorGoesToTheClearedLastRow)
{
    const BareEndCase cases[] = {
        {"normal return", "q", 0},
        {"SIGTERM", nullptr, SIGTERM},
        {"a fault", "k", 0},
        {"SIGHUP after a resize", nullptr, SIGHUP, 30},
        {"a stop", nullptr, SIGTSTP},
    };
    for (const char* type : {"linux", "vt100"}) {
        for (const BareEndCase& c : cases) {
            SCOPED_TRACE(std::string(type) + ", " + c.name);
            Launch launch = probe_launch({{"TERM", type}});
            launch.as_job = c.signal == SIGTSTP;
            start(launch);
            const int top = (c.rows - 25) / 2;
            if (c.rows != 25) {
                term->resize(c.rows, 80);
                wait_for_picture(top);
            }
            if (c.key) {
                term->send(c.key);
            } else {
                term->signal(c.signal);
            }
            if (c.signal == SIGTSTP) {
                ASSERT_TRUE(term->wait_until([&] { return process_state(term->pid()) == 'T'; }));
            } else {
                ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
            }
            term->pump();
            EXPECT_EQ(term->find_text("PROBE READY"), (std::pair{top, 0})) << term->screen_text();
            EXPECT_EQ(term->cell(top + 2, 40).ch, U'A');
            EXPECT_EQ(term->row_text(c.rows - 1), std::string(80, ' '));
            EXPECT_EQ(term->cursor().row, c.rows - 1);
            EXPECT_EQ(term->cursor().col, 0);
            EXPECT_TRUE(term->cursor().visible);
            EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
            EXPECT_FALSE(bracketed_paste_on(term->output()));
            if (c.signal == SIGTSTP) {
                term->signal(SIGCONT);
                ASSERT_TRUE(term->wait_until([&] { return picture_shown(); })) << term->describe_end();
                term->send("q");
                ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
            }
        }
    }
}

// Pasted text comes marked while the program has the terminal, and only
// then: the interpreter, a stopped program's shell and the shell after the
// end get the terminal as it was.
TEST_F(HostTerminal, BracketedPasteIsOnWhileTheProgramHasTheTerminal)
{
    Launch launch = probe_launch();
    launch.as_job = true;
    start(launch);
    EXPECT_TRUE(bracketed_paste_on(term->output()));

    press("s", "SHELL> ");
    EXPECT_FALSE(bracketed_paste_on(term->output()));
    term->send("exit\r");
    ASSERT_TRUE(term->wait_until([&] { return term->screen_contains("shell 0") && picture_shown(); }))
        << term->describe_end();
    EXPECT_TRUE(bracketed_paste_on(term->output()));

    // The stop comes after what it writes: both are waited for.
    term->signal(SIGTSTP);
    EXPECT_TRUE(term->wait_until([&] { return process_state(term->pid()) == 'T' && !bracketed_paste_on(term->output()); }))
        << term->describe_end();
    term->signal(SIGCONT);
    ASSERT_TRUE(term->wait_until([&] { return term->alternate_screen() && picture_shown(); })) << term->describe_end();
    EXPECT_TRUE(bracketed_paste_on(term->output()));

    term->signal(SIGTERM);
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    EXPECT_EQ(term->exit_status(), 128 + SIGTERM);
    EXPECT_FALSE(bracketed_paste_on(term->output()));
}

// The end asks the terminal nothing, so no answer can come after it for
// the next program to read.
TEST_F(HostTerminal, NothingIsAskedOfTheTerminalAtTheEnd)
{
    const EndCase cases[] = {
        {"normal return", "q", 0, 0, std::nullopt},
        {"SIGHUP", nullptr, SIGHUP, 128 + SIGHUP, std::nullopt},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = probe_launch();
        const std::string probe = launch.argv[0];
        launch.argv = {"/bin/sh", "-c",
                       probe + "; stty -icanon min 0 time 5; echo \"LEFT[$(dd bs=64 count=1 2>/dev/null)]\""};
        start(launch);
        if (c.key) {
            term->send(c.key);
        } else {
            // The probe is the shell's child.
            const pid_t probe_pid = first_child(term->pid());
            ASSERT_GT(probe_pid, 0);
            kill(probe_pid, c.signal);
        }
        ASSERT_TRUE(term->wait_for_text("LEFT[")) << term->describe_end();
        EXPECT_TRUE(term->screen_contains("LEFT[]")) << term->describe_end();
        EXPECT_FALSE(cursor_query_sent(term->output()));
    }
}

// ---------------------------------------------------------------------------
// Terminals it cannot use

struct RefusalCase {
    const char* name;
    Env env;
    bool stdin_from_dev_null;
    const char* says;
};

TEST_F(HostTerminal, ATerminalOrSettingItCannotUseGetsOneLineAndStatus2)
{
    const RefusalCase cases[] = {
        {"input not a terminal", {}, true, "standard input is not a terminal"},
        {"TERM unset", {{"TERM", std::nullopt}}, false, "TERM is not set"},
        {"TERM unknown", {{"TERM", "no-such-terminal"}}, false, "\"no-such-terminal\" is not known"},
        {"no cursor addressing", {{"TERM", "dumb"}}, false, "cannot place the cursor"},
        {"printer setting", {{"QUORVELLE_PRINTER", "nonsense:x"}}, false, "quorvelle: "},
        // Longer than terminfo looks names up for: unknown, not a missing
        // database, and shown cut short.
        {"TERM too long", {{"TERM", std::string(5000, 'x')}}, false, "xxxxxxxx...\" is not known"},
        {"control bytes in TERM", {{"TERM", "x\x1b]0;title\a"}}, false, "\"x\\x1b]0;title\\x07\" is not known"},
        {"control bytes in the printer setting", {{"QUORVELLE_PRINTER", "socket://\x1b]0;x\a"}}, false,
         "\"socket://\\x1b]0;x\\x07\""},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch = probe_launch(c.env);
        launch.stdin_from_dev_null = c.stdin_from_dev_null;
        term = std::make_unique<PtyTerminal>(launch);
        ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
        EXPECT_EQ(term->exit_status(), 2) << term->describe_end();
        const std::string& said = term->output();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.rfind("quorvelle: ", 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << "no control sequence: " << said;
        EXPECT_FALSE(term->alternate_screen());
        EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
    }
}

// ---------------------------------------------------------------------------
// Window size

TEST_F(HostTerminal, ASmallTerminalShowsANoticeUntilItIsEnlarged)
{
    term = std::make_unique<PtyTerminal>(probe_launch({}, 20, 60));
    ASSERT_TRUE(term->wait_for_text("Quorvelle needs an 80x25 terminal; this one is 60x20")) << term->describe_end();
    EXPECT_FALSE(term->screen_contains("PROBE"));
    EXPECT_FALSE(term->cursor().visible);

    // The program waits for a key all along; each resize repaints at once.
    term->resize(25, 80);
    wait_for_picture();
    EXPECT_FALSE(term->screen_contains("needs an 80x25"));

    term->resize(30, 100);
    wait_for_picture(2, 10);
    EXPECT_EQ(term->cell(0, 0).ch, U' ');
    EXPECT_EQ(term->cell(29, 99).ch, U' ');

    // Keys typed while only the notice shows are dropped; the next one after
    // the screen is back reaches the program.
    term->resize(30, 79);
    ASSERT_TRUE(term->wait_for_text("this one is 79x30")) << term->describe_end();
    term->send("a");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // read while small
    term->resize(25, 80);
    wait_for_picture();
    term->send("b");
    ASSERT_TRUE(term->wait_for_text("key 3062")) << term->describe_end();
    EXPECT_FALSE(term->screen_contains("key 1E61"));
}

// ---------------------------------------------------------------------------
// The interpreter

TEST_F(HostTerminal, TheShellRunsOnTheClearedScreenAndTheScreenComesBack)
{
    start();
    press("v", "key 2F76");
    press("h", "key 2368");
    const std::string before = term->screen_text();
    const pty::Cell sample = term->cell(2, 4);

    press("s", "SHELL> ");
    EXPECT_EQ(term->find_text("PROBE SHELL"), (std::pair{0, 0}));
    EXPECT_EQ(term->find_text("SHELL> "), (std::pair{1, 0}));
    EXPECT_TRUE(term->cursor().visible);
    EXPECT_EQ(term->cursor().row, 1);
    const termios modes = term->modes();
    EXPECT_TRUE(modes.c_lflag & ICANON);
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(modes.c_lflag & ISIG);

    press("echo $((6*7))\r", "42");
    term->send("exit\r");
    ASSERT_TRUE(term->wait_until([&] { return term->screen_contains("shell 0") && picture_shown(); }))
        << term->describe_end();
    const std::string after = term->screen_text();
    // Cell for cell, but for the probe's status line (row 6).
    const std::size_t row6 = 6 * 81;
    EXPECT_EQ(after.substr(0, row6), before.substr(0, row6));
    EXPECT_EQ(after.substr(row6 + 81), before.substr(row6 + 81));
    EXPECT_EQ(term->cell(2, 4).fg.index, sample.fg.index);
    EXPECT_EQ(term->cell(2, 4).bg.index, sample.bg.index);
    EXPECT_FALSE(term->cursor().visible);
    EXPECT_TRUE(term->alternate_screen());

    term->send("q");
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    EXPECT_EQ(term->exit_status(), 0);
    expect_given_back();
}

// An interpreter that stops itself (suspend, kill -STOP $$) hands the
// terminal to the user's shell with the program, as a stop of the program
// would; a continue (fg) brings both back, and the interpreter goes on.
struct SelfStopCase {
    const char* interpreter;
    const char* stop;
};

TEST_F(HostTerminal, AnInterpreterThatStopsItselfStopsTheProgramWithIt)
{
    const SelfStopCase cases[] = {
        {"/bin/sh", "kill -STOP $$"},
        {"/bin/bash --norc --noprofile", "suspend"},
    };
    for (const SelfStopCase& c : cases) {
        SCOPED_TRACE(c.interpreter);
        Launch launch = probe_launch({{"COMSPEC", interpreter(std::string("exec ") + c.interpreter)}});
        launch.as_job = true;
        start(launch);
        press("s", "SHELL> ");
        term->send(std::string(c.stop) + "\r");
        ASSERT_TRUE(term->wait_until([&] {
            return process_state(term->pid()) == 'T' && !term->alternate_screen() &&
                   same_modes(term->modes(), fresh_modes());
        })) << term->describe_end();
        EXPECT_TRUE(term->screen_contains(EARLIER));
        EXPECT_TRUE(term->cursor().visible);
        EXPECT_FALSE(bracketed_paste_on(term->output()));

        term->signal(SIGCONT);
        ASSERT_TRUE(term->wait_until([&] { return term->alternate_screen() && process_state(term->pid()) != 'T'; }))
            << term->describe_end();
        press("echo back-$((40+2))\r", "back-42");
        EXPECT_TRUE(term->cursor().visible);
        term->send("exit\r");
        ASSERT_TRUE(term->wait_until([&] { return term->screen_contains("shell 0") && picture_shown(); }))
            << term->describe_end();
        term->send("q");
        ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
        EXPECT_EQ(term->exit_status(), 0);
        expect_given_back();
    }
}

// Started by a wrapper in its own process group (as make starts it), the
// program can still be continued by the shell that started the wrapper:
// a stopped interpreter stops it too, and the continue of the whole job
// brings both back.
TEST_F(HostTerminal, UnderAWrapperOfItsGroupAStoppedInterpreterStopsTheProgramToo)
{
    Launch launch = probe_launch();
    launch.as_job = true;
    launch.argv = {"/bin/sh", "-c", std::string(HOST_PROBE_BINARY) + "; true"};
    start(launch);
    press("s", "SHELL> ");
    const pid_t probe = first_child(term->pid());
    ASSERT_GT(probe, 0);
    term->send("kill -STOP $$\r");
    ASSERT_TRUE(term->wait_until([&] { return process_state(probe) == 'T' && !term->alternate_screen(); }))
        << term->describe_end();
    kill(-term->pid(), SIGCONT);
    ASSERT_TRUE(term->wait_until([&] { return term->alternate_screen() && process_state(probe) != 'T'; }))
        << term->describe_end();
    press("echo back-$((40+2))\r", "back-42");
    term->send("exit\r");
    ASSERT_TRUE(term->wait_until([&] { return term->screen_contains("shell 0") && picture_shown(); }))
        << term->describe_end();
    term->send("q");
    ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
    EXPECT_EQ(term->exit_status(), 0);
}

// With no shell that could continue the program (here it is the session
// leader), a stopped interpreter is continued at once.
TEST_F(HostTerminal, AStoppedInterpreterWithNoShellToTakeOverGoesOnAtOnce)
{
    start();
    press("s", "SHELL> ");
    term->send("kill -STOP $$; echo went-$((40+2))\r");
    ASSERT_TRUE(term->wait_for_text("went-42")) << term->describe_end();
    EXPECT_TRUE(term->alternate_screen());
    term->send("exit\r");
    ASSERT_TRUE(term->wait_until([&] { return term->screen_contains("shell 0") && picture_shown(); }))
        << term->describe_end();
}

TEST_F(HostTerminal, AnInterpreterThatCannotRunLeavesTheProgramGoingOn)
{
    start_with({{"COMSPEC", "/nonexistent/sh"}});
    press("s", "shell -1");
    wait_for_picture();
    EXPECT_FALSE(term->screen_contains("PROBE SHELL"));
}

}  // namespace
