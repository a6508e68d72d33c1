// The built program in a pseudo-terminal, for the end-to-end tests: the
// program started with a capture file of its own for the printer, the main
// screen it must show (tests/golden/main_screen.txt) cell by cell in its
// colours, and what a user's terminal must look like after it.
#pragma once

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty_terminal.h"
#include "support/terminal_checks.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pty::Cell;
using pty::Colour;
using pty::Launch;
using pty::PtyTerminal;
using pty::Rgb;
using Bytes = std::vector<uint8_t>;
using Env = std::map<std::string, std::optional<std::string>>;

constexpr int ROWS = 25;
constexpr int COLS = 80;

constexpr const char* EARLIER = "EARLIER OUTPUT";
inline const std::string EARLIER_OUTPUT = std::string(EARLIER) + "\r\n";

constexpr const char* ESC = "\x1b";
// The message a printer that is not ready brings.
constexpr const char* NOT_READY = " Make sure printer is ON and ON LINE! ";

// The xterm 256-colour cube entries that show the sixteen VGA colours, in
// VGA order (blue 0000AA as 0000AF, brown AA5500 as AF5F00, light grey
// AAAAAA as AFAFAF, ...).
constexpr int CUBE_OF_VGA[16] = {16, 19, 34, 37, 124, 127, 130, 145, 59, 63, 83, 87, 203, 207, 227, 231};

// ---------------------------------------------------------------------------
// Screens as tests/golden keeps them (main_screen.txt and the others): 25
// rows of characters, a blank line, 25 rows of attributes as two hex digits
// a cell.

inline std::u32string decode_utf8(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out += code;
        i += length;
    }
    return out;
}

struct Picture {
    std::vector<std::u32string> text;
    std::vector<std::vector<uint8_t>> attrs;
};

inline Picture load_picture(const std::string& name)
{
    std::ifstream in(std::string(QUORVELLE_SOURCE_DIR) + "/tests/golden/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    Picture picture;
    if (lines.size() < 2 * ROWS + 1) {
        return picture;
    }
    for (int row = 0; row < ROWS; ++row) {
        picture.text.push_back(decode_utf8(lines[static_cast<std::size_t>(row)]));
        const std::string& hex = lines[static_cast<std::size_t>(ROWS + 1 + row)];
        std::vector<uint8_t> attrs;
        for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
            attrs.push_back(static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)));
        }
        picture.attrs.push_back(attrs);
    }
    return picture;
}

inline const Picture& main_screen()
{
    static const Picture picture = load_picture("main_screen.txt");
    return picture;
}

// The colour menu opened from the main screen (tests/golden/color_menu.txt).
inline const Picture& color_menu_screen()
{
    static const Picture picture = load_picture("color_menu.txt");
    return picture;
}

inline char32_t golden_char(int row, int col) { return main_screen().text.at(row).at(col); }
inline uint8_t golden_attr(int row, int col) { return main_screen().attrs.at(row).at(col); }

// ---------------------------------------------------------------------------
// Cells

inline std::string describe(const Colour& colour)
{
    switch (colour.kind) {
    case Colour::Kind::default_colour:
        return "default";
    case Colour::Kind::indexed:
        return std::to_string(colour.index);
    case Colour::Kind::direct:
        break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", colour.rgb.r, colour.rgb.g, colour.rgb.b);
    return hex;
}

inline std::string describe(const Cell& cell)
{
    std::string text = "'" + pty::utf8(cell.ch) + "' " + describe(cell.fg) + " on " + describe(cell.bg);
    for (const auto& [on, name] : {std::pair{cell.bold, " bold"}, std::pair{cell.blink, " blink"},
                                   std::pair{cell.reverse, " reverse"}, std::pair{cell.underline, " underline"}}) {
        if (on) {
            text += name;
        }
    }
    return text;
}

inline bool is_cube(const Colour& colour, int vga)
{
    return colour.kind == Colour::Kind::indexed && colour.index == CUBE_OF_VGA[vga];
}

// A cell as a 256-colour terminal shows a character with a VGA attribute.
inline bool shows(const Cell& cell, char32_t ch, uint8_t attr)
{
    return cell.ch == ch && is_cube(cell.fg, attr & 0x0F) && is_cube(cell.bg, (attr >> 4) & 0x07) &&
           cell.blink == ((attr & 0x80) != 0) && !cell.bold && !cell.reverse && !cell.underline;
}

inline bool same_cell(const Cell& a, const Cell& b)
{
    auto same_colour = [](const Colour& x, const Colour& y) {
        return x.kind == y.kind && x.index == y.index && x.rgb == y.rgb;
    };
    return a.ch == b.ch && same_colour(a.fg, b.fg) && same_colour(a.bg, b.bg) && a.bold == b.bold &&
           a.blink == b.blink && a.reverse == b.reverse && a.underline == b.underline;
}

inline bool blank_in_default_colours(const Cell& cell)
{
    return cell.ch == U' ' && cell.fg.kind == Colour::Kind::default_colour &&
           cell.bg.kind == Colour::Kind::default_colour && !cell.reverse;
}

inline std::string at(int row, int col) { return "(" + std::to_string(row) + "," + std::to_string(col) + ")"; }

// The first few differences of a comparison, one a line; empty when none.
class Differences {
public:
    void add(const std::string& line)
    {
        if (++count_ <= SHOWN) {
            text_ += line + "\n";
        }
    }
    bool none() const { return count_ == 0; }
    std::string text() const { return text_ + std::to_string(count_) + " cells differ"; }

private:
    static constexpr int SHOWN = 12;
    int count_ = 0;
    std::string text_;
};

using Snapshot = std::vector<Cell>;

inline Snapshot snapshot(const PtyTerminal& term)
{
    Snapshot cells;
    for (int row = 0; row < term.rows(); ++row) {
        for (int col = 0; col < term.cols(); ++col) {
            cells.push_back(term.cell(row, col));
        }
    }
    return cells;
}

inline std::string hex(const Bytes& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, "%02X ", byte);
        text += two;
    }
    return text.empty() ? "(nothing)" : text;
}

// ---------------------------------------------------------------------------
// The fixture: one program in one terminal, with a directory of its own
// for the printer's capture file and whatever else the test needs, so that
// tests can run side by side.

class Quorvelle : public ::testing::Test {
protected:
    fs::path dir;
    std::unique_ptr<PtyTerminal> term;

    void SetUp() override
    {
        ASSERT_EQ(main_screen().text.size(), static_cast<std::size_t>(ROWS)) << "tests/golden/main_screen.txt";
        std::string name = (fs::temp_directory_path() / "quorvelle-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
    }

    void TearDown() override
    {
        term.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string capture_path() const { return (dir / "printer.bin").string(); }

    Launch launch(const Env& changes = {}, int rows = ROWS, int cols = COLS) const
    {
        Launch launch;
        launch.argv = {QUORVELLE_BINARY};
        launch.env = {
            {"TERM", "xterm-256color"},
            {"LC_ALL", "C.UTF-8"},
            {"QUORVELLE_PRINTER", "file:" + capture_path()},
            {"QUORVELLE_SOUND", "off"},
            {"COMSPEC", "/bin/sh"},
            {"NO_COLOR", std::nullopt},
            {"ESCDELAY", std::nullopt},
            {"PS1", "SHELL> "},
            {"ENV", std::nullopt},
        };
        for (const auto& [name, value] : changes) {
            launch.env[name] = value;
        }
        launch.rows = rows;
        launch.cols = cols;
        launch.earlier_output = EARLIER_OUTPUT;
        return launch;
    }

    void start(const Launch& how) { term = std::make_unique<PtyTerminal>(how); }

    void start_at_main_screen(const Env& changes = {})
    {
        start(launch(changes));
        wait_for_main_screen();
    }

    // The characters of the main screen, with its top left corner there.
    bool main_screen_characters_at(int top, int left) const
    {
        for (int row = 0; row < ROWS; ++row) {
            for (int col = 0; col < COLS; ++col) {
                if (term->cell(top + row, left + col).ch != golden_char(row, col)) {
                    return false;
                }
            }
        }
        return true;
    }

    void wait_for_main_screen(int top = 0, int left = 0)
    {
        ASSERT_TRUE(term->wait_until([&] { return main_screen_characters_at(top, left); }))
            << "no main screen at " << at(top, left) << ": " << term->describe_end();
    }

    // Every cell of the main screen in its colours, the bar on its first item.
    Differences main_screen_differences(int top = 0, int left = 0) const
    {
        return picture_differences(main_screen(), top, left);
    }

    // Every cell of a picture in its colours, its top left corner there.
    Differences picture_differences(const Picture& picture, int top = 0, int left = 0) const
    {
        Differences differences;
        for (int row = 0; row < ROWS; ++row) {
            for (int col = 0; col < COLS; ++col) {
                const Cell cell = term->cell(top + row, left + col);
                const char32_t ch = picture.text.at(row).at(col);
                const uint8_t attr = picture.attrs.at(row).at(col);
                if (!shows(cell, ch, attr)) {
                    char wanted[8];
                    std::snprintf(wanted, sizeof wanted, "%02X", attr);
                    differences.add(at(row, col) + " shows " + describe(cell) + ", wanted '" + pty::utf8(ch) +
                                    "' in attribute " + wanted);
                }
            }
        }
        return differences;
    }

    Differences differences_from(const Snapshot& before) const
    {
        Differences differences;
        const Snapshot now = snapshot(*term);
        for (std::size_t i = 0; i < now.size() && i < before.size(); ++i) {
            if (!same_cell(now[i], before[i])) {
                const int row = static_cast<int>(i) / term->cols();
                const int col = static_cast<int>(i) % term->cols();
                differences.add(at(row, col) + " shows " + describe(now[i]) + ", was " + describe(before[i]));
            }
        }
        return differences;
    }

    // Types the keys and waits until the screen shows the text.
    void press(const std::string& keys, const std::string& then_shown)
    {
        term->send(keys);
        ASSERT_TRUE(term->wait_for_text(then_shown))
            << "after " << testing::PrintToString(keys) << " no \"" << then_shown << "\": " << term->describe_end();
    }

    Bytes printed() const
    {
        std::ifstream in(capture_path(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void wait_for_bar(const std::string& item)
    {
        ASSERT_TRUE(term->wait_until([&] { return bar_on(item); })) << bar_on(item).message();
    }

    void expect_printed(const Bytes& bytes)
    {
        EXPECT_TRUE(term->wait_until([&] { return printed().size() >= bytes.size(); }))
            << "printed " << hex(printed()) << ", wanted " << hex(bytes);
        EXPECT_EQ(hex(printed()), hex(bytes));
    }

    // The bar (bright white on red) over the whole of a menu item's text.
    ::testing::AssertionResult bar_on(const std::string& item) const
    {
        const auto found = term->find_text(item);
        if (!found) {
            return ::testing::AssertionFailure() << "no \"" << item << "\" on the screen:\n" << term->screen_text();
        }
        const auto [row, col] = *found;
        for (int i = 0; i < static_cast<int>(decode_utf8(item).size()); ++i) {
            const Cell cell = term->cell(row, col + i);
            if (!is_cube(cell.fg, 0x0F) || !is_cube(cell.bg, 0x04)) {
                return ::testing::AssertionFailure()
                       << "\"" << item << "\" at " << at(row, col + i) << " shows " << describe(cell);
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Esc, and the wait until it has done what it does: a lone Esc counts
    // only once no sequence follows it, so nothing is typed meanwhile.
    void escape_until(const std::function<bool()>& done)
    {
        term->send(ESC);
        ASSERT_TRUE(term->wait_until(done)) << "after Esc: " << term->describe_end();
    }

    void expect_exit_status(int status)
    {
        ASSERT_TRUE(term->wait_for_exit()) << term->describe_end();
        EXPECT_EQ(term->exit_status(), status) << term->describe_end();
    }

    // The user's terminal as it was before the start: the earlier output,
    // the cursor after it (or after what the end said, down to its row)
    // and visible, the main screen left, the modes.
    void expect_given_back(int cursor_row = 1) const
    {
        EXPECT_FALSE(term->alternate_screen());
        EXPECT_EQ(term->row_text(0).substr(0, std::strlen(EARLIER)), EARLIER) << term->screen_text();
        EXPECT_FALSE(term->screen_contains("Quorvelle")) << term->screen_text();
        const pty::Cursor cursor = term->cursor();
        EXPECT_TRUE(cursor.visible);
        EXPECT_EQ(cursor.row, cursor_row);
        EXPECT_EQ(cursor.col, 0);
        EXPECT_TRUE(same_modes(term->modes(), fresh_modes()));
    }
};

}  // namespace e2e
