// A small program on the host PC for the pseudo-terminal tests. It draws a
// known picture into the video store through the PC services, then waits
// for keys and does what each one asks, showing the last key on row 6.
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host/host_run.h"
#include "platform/pc.h"

namespace {

uint16_t segment = 0xB800;
uint8_t display_code = 0;

// Attributes shown on row 2 as "AB" at columns 0, 4, 8, ...
constexpr uint8_t SAMPLE_ATTRS[] = {0x07, 0x1E, 0x4F, 0x06, 0x70, 0x8E, 0x0F, 0x08, 0x2A, 0x9E, 0xF0};
// Code page 437 bytes shown on row 4 from column 0.
constexpr uint8_t SAMPLE_GLYPHS[] = {0xC9, 0xCD, 0xBB, 0xBA, 0xB3, 0xC4, 0xDA, 0xBF, 0xDB, 0xB0, 0x01, 0x82};

pc::Regs call(uint8_t number, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0)
{
    pc::Regs regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    pc::int86(number, regs);
    return regs;
}

void put(int row, int col, uint8_t ch, uint8_t attr)
{
    const auto store = pc::video_memory(segment);
    const auto at = static_cast<std::size_t>((row * 80 + col) * 2);
    store[at] = ch;
    store[at + 1] = attr;
}

void put_text(int row, int col, const char* text, uint8_t attr = 0x07)
{
    for (; *text; ++text, ++col) {
        put(row, col, static_cast<uint8_t>(*text), attr);
    }
}

void status(const char* text)
{
    for (int col = 0; col < 80; ++col) {
        put(6, col, ' ', 0x07);
    }
    put_text(6, 0, text);
}

void set_cursor(int row, int col) { call(0x10, 0x0200, 0, 0, static_cast<uint16_t>((row << 8) | col)); }
void cursor_shape(uint8_t start, uint8_t end) { call(0x10, 0x0100, 0, static_cast<uint16_t>((start << 8) | end)); }
void clear_screen(uint8_t attr) { call(0x10, 0x0600, static_cast<uint16_t>(attr << 8), 0, 0x184F); }

void dos_out(const char* text)
{
    for (; *text; ++text) {
        call(0x21, 0x0200, 0, 0, static_cast<uint8_t>(*text));
    }
}

void draw_picture()
{
    display_code = pc::Regs::low(call(0x10, 0x1A00).bx);
    segment = display_code == 0x07 ? 0xB000 : 0xB800;
    clear_screen(0x07);
    put_text(0, 0, "PROBE READY");
    char line[80];
    std::snprintf(line, sizeof line, "display %02X equipment %04X", display_code, call(0x11, 0).ax);
    put_text(1, 0, line);
    for (std::size_t i = 0; i < sizeof SAMPLE_ATTRS; ++i) {
        put_text(2, static_cast<int>(i * 4), "AB", SAMPLE_ATTRS[i]);
    }
    for (std::size_t i = 0; i < sizeof SAMPLE_GLYPHS; ++i) {
        put(4, static_cast<int>(i), SAMPLE_GLYPHS[i], 0x07);
    }
    put(24, 79, 'Z', 0x1F);
    put(24, 0, 'Y', 0x1F);
    set_cursor(10, 20);
    cursor_shape(0x20, 0x00);
}

// Leaves for the interpreter and comes back, as the DOS shell does.
void shell_round_trip()
{
    const auto store = pc::video_memory(segment);
    const std::vector<uint8_t> saved(store.begin(), store.end());
    cursor_shape(6, 7);
    clear_screen(0x0A);
    set_cursor(0, 0);
    dos_out("PROBE SHELL\r\n");
    const int result = pc::spawn(pc::getenv("COMSPEC"), "COMMAND");
    std::copy(saved.begin(), saved.end(), store.begin());
    cursor_shape(0x20, 0x00);
    char line[40];
    std::snprintf(line, sizeof line, "shell %d", result);
    status(line);
}

// Waits for a key, then drops what was typed after it through DOS, then
// waits for one more key.
void flush_and_wait()
{
    status("flush armed");
    call(0x16, 0x0000);
    while (pc::Regs::low(call(0x21, 0x0B00).ax) == 0xFF) {
        call(0x21, 0x0700);
    }
    status("flushed");
    char line[40];
    std::snprintf(line, sizeof line, "after flush %04X", call(0x16, 0x0000).ax);
    status(line);
}

// Ends once the user has typed more, leaving what was typed unread, so
// that the host finds it when the program has ended.
int end_with_input_pending()
{
    status("waiting for input");
    pc::wait_tick();
    pollfd input{STDIN_FILENO, POLLIN, 0};
    poll(&input, 1, 10'000);
    return 0;
}

void show_key(uint16_t key)
{
    char line[40];
    std::snprintf(line, sizeof line, "key %04X", key);
    status(line);
}

int probe()
{
    draw_picture();
    for (;;) {
        const uint16_t key = call(0x16, 0x0000).ax;
        // Ends with the screen as it was, so that the end writes only the
        // leave sequence.
        if (pc::Regs::low(key) == 'e') {
            return 0;
        }
        show_key(key);
        switch (pc::Regs::low(key)) {
        case 'q':
            return 0;
        case 'x':
            return 7;
        case 'w':
            return end_with_input_pending();
        case 'v':
            cursor_shape(6, 7);
            break;
        case 'h':
            cursor_shape(0x20, 0x00);
            break;
        case 's':
            shell_round_trip();
            break;
        case 'f':
            flush_and_wait();
            break;
        case 'b':
            dos_out("\a");
            break;
        case 'k':
            std::raise(SIGSEGV);
            break;
        case 't':
            for (int i = 0; i < 3; ++i) {
                pc::wait_tick();
            }
            status("ticked");
            break;
        default:
            break;
        }
    }
}

}  // namespace

int main() { return host_run(probe); }
