#include "screen/line_input.h"

#include <cstdarg>
#include <cstdint>

#include "input/keyboard.h"
#include "screen/window.h"
#include "screen/window_output.h"

namespace {

constexpr int ENTER = 0x0D;
constexpr int BACKSPACE = 0x08;

bool no_window() { return window_system.window_count == 0; }

bool is_text(int ch) { return ch >= 0x20 && ch <= 0x7E; }

// Through DOS, so that a line pasted into the terminal is typed here; the
// menus read keys alone.
int read_char() { return kbd_get_char(); }

bool is_blank(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

const char* skip_blanks(const char* text)
{
    while (is_blank(*text)) {
        ++text;
    }
    return text;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// A decimal integer as "%d" reads it: blanks, an optional sign, digits.
// Like the 16-bit scanf of the PC, only the low 16 bits of the value are
// kept, so 40000 reads as -25536 and 65536 as 0. The value is built in
// unsigned 16-bit steps, which wrap and cannot overflow however many digits
// the line holds. Null when there is no number, and nothing is stored.
const char* scan_decimal(const char* text, int16_t* target)
{
    text = skip_blanks(text);
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    if (!is_digit(*text)) {
        return nullptr;
    }
    uint16_t value = 0;
    for (; is_digit(*text); ++text) {
        value = static_cast<uint16_t>(value * 10 + (*text - '0'));
    }
    if (negative) {
        value = static_cast<uint16_t>(-value);
    }
    *target = static_cast<int16_t>(value);
    return text;
}

// Only "%d" is converted; blanks in the format match any run of blanks and
// other characters must appear as they are. The first mismatch, or any
// other conversion, ends the scan.
void scan_line(const char* line, const char* format, va_list targets)
{
    for (; *format != '\0' && line != nullptr; ++format) {
        if (format[0] == '%' && format[1] == 'd') {
            line = scan_decimal(line, va_arg(targets, int16_t*));
            ++format;
        } else if (format[0] == '%') {
            return;
        } else if (is_blank(*format)) {
            line = skip_blanks(line);
        } else if (*line == *format) {
            ++line;
        } else {
            return;
        }
    }
}

}  // namespace

int win_read_key_echo()
{
    if (no_window()) {
        win_set_error(WERR_NOACTIVE);
        return 0;
    }
    const int ch = read_char();
    if (is_text(ch)) {
        win_write_char(ch);
    }
    win_set_error(WERR_NONE);
    return ch;
}

// A full buffer refuses further text with the bell and without echo, so
// that the screen shows exactly what the buffer holds; Backspace and Enter
// still work.
int win_read_line(char* buffer, std::size_t size)
{
    if (no_window()) {
        return win_set_error(WERR_NOACTIVE);
    }
    const std::size_t capacity = size == 0 ? 0 : size - 1;
    std::size_t length = 0;
    for (;;) {
        const int ch = read_char();
        if (ch == ENTER) {
            win_write_char('\n');
            if (size != 0) {
                buffer[length] = '\0';
            }
            return win_set_error(WERR_NONE);
        }
        if (ch == BACKSPACE) {
            if (length > 0) {
                win_write_string("\b \b");
                --length;
            }
        } else if (is_text(ch)) {
            if (length < capacity) {
                win_write_char(ch);
                buffer[length++] = static_cast<char>(ch);
            } else {
                win_beep();
            }
        }
    }
}

// The number of conversions made is not reported; a target whose text does
// not convert keeps its value.
int win_read_formatted(const char* format, ...)
{
    if (no_window()) {
        return win_set_error(WERR_NOACTIVE);
    }
    char line[LINE_BUFFER_SIZE];
    const int result = win_read_line(line, sizeof line);
    if (result != WERR_NONE) {
        return result;
    }
    va_list targets;
    va_start(targets, format);
    scan_line(line, format, targets);
    va_end(targets);
    return win_set_error(WERR_NONE);
}
