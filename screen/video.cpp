/*
 * Draws text-mode output by writing character and attribute bytes straight into video memory, and
 * uses BIOS interrupts for the cursor and for clearing the screen. vid_init comes first: it fills
 * video_info with the segment, size and monochrome flag that the other functions read. Single
 * cells pass through cell_offset, which rejects positions outside the store, and vid_map_attr,
 * which adapts colours for monochrome adapters. Runs of cells are clipped by stored_run and copied
 * unchanged; saving and restoring the screen build on them.
 */
#include "screen/video.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "platform/pc.h"

static_assert(std::endian::native == std::endian::little,
              "cells are stored character first, as on the PC");

VideoInfo video_info;

// The second index follows BoxPart, so the columns and that enum must change together; the first
// is the box type, which vid_box limits to 0 to 5.
const uint8_t BOX_CHARS[6][13] = {
    {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9, 0xC5, 0xC3, 0xB4, 0xC2, 0xC1},
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC, 0xCE, 0xCC, 0xB9, 0xCB, 0xCA},
    {0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD, 0xD7, 0xC7, 0xB6, 0xD2, 0xD0},
    {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE, 0xD8, 0xC6, 0xB5, 0xD1, 0xCF},
    {0xDC, 0xDC, 0xDC, 0xDD, 0xDE, 0xDF, 0xDF, 0xDF, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD},
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
};

namespace {

constexpr uint16_t MONO_SEG = 0xB000;
constexpr uint16_t COLOR_SEG = 0xB800;
constexpr int HERCULES_PROBES = 32767;
// What a cell outside the store reads as: a blank in grey on black.
constexpr Cell BLANK_CELL = 0x0720;

// Display combination codes (INT 10h 1A00h) and their adapter classes;
// codes not listed are taken as CGA.
struct DisplayCode {
    uint8_t code;
    uint8_t adapter;
};
constexpr DisplayCode DISPLAY_CODES[] = {
    {0x00, ADAPTER_NONE},      {0x01, ADAPTER_MDA},        {0x04, ADAPTER_EGA_COLOR},
    {0x05, ADAPTER_EGA_MONO},  {0x07, ADAPTER_VGA_MONO},   {0x08, ADAPTER_VGA_COLOR},
    {0x0A, ADAPTER_MCGA_COLOR}, {0x0B, ADAPTER_MCGA_MONO}, {0x0C, ADAPTER_MCGA_COLOR},
};

std::span<uint8_t> store() { return pc::video_memory(video_info.video_seg); }

// Byte offset of a cell in the store, or -1 when it lies outside.
long cell_offset(int row, int col)
{
    // The column needs its own check: on an 80-column screen, row 0 column 80 would otherwise land
    // on row 1 column 0.
    if (row < 0 || col < 0 || col >= video_info.cols) {
        return -1;
    }
    // With 80 columns, row 1 column 5 gives (80 + 5) * 2 = 170. Rows are limited by the store's
    // size and not by video_info.rows, so the row below the visible ones stays reachable.
    const long at = (static_cast<long>(row) * video_info.cols + col) * 2;
    return at + 1 < static_cast<long>(store().size()) ? at : -1;
}

int adapter_from_display_code(uint8_t code)
{
    for (const DisplayCode& d : DISPLAY_CODES) {
        if (d.code == code) {
            return d.adapter;
        }
    }
    return ADAPTER_CGA;
}

int adapter_without_display_code()
{
    pc::Regs regs;
    regs.ax = 0x1200;
    regs.bx = 0x0010;
    pc::int86(0x10, regs);
    // A BIOS without the EGA function leaves BX unchanged; bits 4 and 5 of the equipment word then
    // tell monochrome (3) from colour (1 or 2).
    if (regs.bx == 0x0010) {
        pc::Regs equipment;
        pc::int86(0x11, equipment);
        switch ((equipment.al() >> 4) & 0x03) {
        case 3:
            return ADAPTER_MDA;
        case 1:
        case 2:
            return ADAPTER_CGA;
        default:
            return ADAPTER_NONE;
        }
    }
    regs = pc::Regs{};
    regs.ax = 0x1200;
    regs.bx = 0x0010;
    pc::int86(0x10, regs);
    return regs.bh() != 0 ? ADAPTER_EGA_MONO : ADAPTER_EGA_COLOR;
}

// An MDA's status port never toggles bit 7; a Hercules card's does, and
// bits 4-6 then tell the model.
int mda_or_hercules()
{
    const uint8_t kept = pc::inportb(0x3BA) & 0x80;
    for (int i = 0; i < HERCULES_PROBES; ++i) {
        if ((pc::inportb(0x3BA) & 0x80) != kept) {
            switch (pc::inportb(0x3BA) & 0x70) {
            case 0x00:
                return ADAPTER_HERCULES;
            case 0x10:
                return ADAPTER_HERCULES_PLUS;
            default:
                return ADAPTER_HERCULES_INCOLOR;
            }
        }
    }
    return ADAPTER_MDA;
}

bool valid_rows(int rows) { return rows == 25 || rows == 43 || rows == 50 || rows == 60; }

void read_cursor(pc::Regs& regs)
{
    regs = pc::Regs{};
    regs.set_ah(0x03);
    pc::int86(0x10, regs);
}

}  // namespace

int vid_detect_adapter()
{
    pc::Regs regs;
    regs.ax = 0x1A00;
    pc::int86(0x10, regs);
    // AL returns 1Ah where the BIOS knows this function; otherwise BL means nothing and the older
    // probes decide. An MDA from either path may still be a Hercules card.
    const int adapter = regs.al() == 0x1A ? adapter_from_display_code(regs.bl()) : adapter_without_display_code();
    return adapter == ADAPTER_MDA ? mda_or_hercules() : adapter;
}

int vid_init()
{
    video_info = VideoInfo{};
    video_info.adapter = static_cast<uint8_t>(vid_detect_adapter());
    // AdapterClass puts the monochrome classes, and ADAPTER_NONE, below ADAPTER_CGA, so this
    // comparison depends on the enum's order.
    video_info.video_seg = video_info.adapter < ADAPTER_CGA ? MONO_SEG : COLOR_SEG;
    video_info.rows = static_cast<uint8_t>(pc::peekb(pc::BIOS_DATA_SEG, pc::BDA_ROWS_MINUS_1) + 1);
    video_info.cols = pc::peekb(pc::BIOS_DATA_SEG, pc::BDA_COLUMNS);
    video_info.mono = video_info.map_mono = video_info.adapter < ADAPTER_CGA ? 1 : 0;
    if (!valid_rows(video_info.rows)) {
        video_info.rows = 25;
    }
    pc::Regs regs;
    regs.ax = 0x2B01;
    regs.cx = 0x4445;
    regs.dx = 0x5351;
    pc::int86(0x21, regs);
    // INT 21h answers FFh when it rejects the request. Otherwise INT 10h function FEh gets the
    // segment in ES and may hand back a different one, which later cell access then uses.
    if (regs.al() != 0xFF) {
        regs = pc::Regs{};
        regs.set_ah(0xFE);
        regs.es = video_info.video_seg;
        pc::int86(0x10, regs);
        video_info.video_seg = regs.es;
    }
    return video_info.adapter;
}

// On a monochrome adapter, green, cyan, brown and grey backgrounds become reverse video (30h gives
// 70h) and the rest normal video with brightness kept (1Fh gives 0Fh); blink survives in both.
// Mapping a result again changes nothing, so callers may map once and still pass it to
// vid_put_cell.
int vid_map_attr(int attr)
{
    attr &= 0xFF;
    if (!video_info.map_mono) {
        return attr;
    }
    switch (attr & 0x70) {
    case 0x20:
    case 0x30:
    case 0x60:
    case 0x70:
        return (attr & 0x80) | 0x70;
    default:
        // Dark grey would otherwise turn into bright white; 18h loses its brightness bit and gives
        // 07h.
        if ((attr & 0x0F) == 0x08) {
            attr &= ~0x08;
        }
        return (attr & 0x88) | 0x07;
    }
}

// Swaps the three colour bits of foreground and background while blink and brightness stay in
// place: 1Fh becomes 79h.
int vid_reverse_attr(int attr)
{
    return ((attr >> 4) & 0x07) | ((attr << 4) & 0x70) | (attr & 0x80) | (attr & 0x08);
}

void vid_put_cell(int row, int col, int attr, int ch)
{
    const long at = cell_offset(row, col);
    if (at < 0) {
        return;
    }
    std::span<uint8_t> s = store();
    s[static_cast<std::size_t>(at)] = static_cast<uint8_t>(ch);
    s[static_cast<std::size_t>(at) + 1] = static_cast<uint8_t>(vid_map_attr(attr));
}

Cell vid_get_cell(int row, int col)
{
    const long at = cell_offset(row, col);
    if (at < 0) {
        return BLANK_CELL;
    }
    std::span<uint8_t> s = store();
    return static_cast<Cell>(s[static_cast<std::size_t>(at)] | (s[static_cast<std::size_t>(at) + 1] << 8));
}

void vid_put_string(int row, int col, int attr, const char* text)
{
    const int mapped = vid_map_attr(attr);
    // Null counts as an empty string. Text wraps to column 0 of the next row at the right edge,
    // and cells outside the store are skipped while the position still advances.
    for (text = text ? text : ""; *text; ++text) {
        vid_put_cell(row, col, mapped, static_cast<uint8_t>(*text));
        if (++col >= video_info.cols) {
            col = 0;
            ++row;
        }
    }
}

void vid_fill(int top, int left, int bottom, int right, int ch, int attr)
{
    const int mapped = vid_map_attr(attr);
    for (int row = top; row <= bottom; ++row) {
        for (int col = left; col <= right; ++col) {
            vid_put_cell(row, col, mapped, ch);
        }
    }
}

void vid_box(int top, int left, int bottom, int right, BoxType box_type, int attr)
{
    if (box_type < 0 || box_type > 5) {
        return;
    }
    const int mapped = vid_map_attr(attr);
    const uint8_t* set = BOX_CHARS[box_type];
    for (int col = left + 1; col <= right - 1; ++col) {
        vid_put_cell(top, col, mapped, set[BOX_TOP]);
        vid_put_cell(bottom, col, mapped, set[BOX_BOTTOM]);
    }
    for (int row = top + 1; row <= bottom - 1; ++row) {
        vid_put_cell(row, left, mapped, set[BOX_LEFT]);
        vid_put_cell(row, right, mapped, set[BOX_RIGHT]);
    }
    vid_put_cell(top, left, mapped, set[BOX_TOP_LEFT]);
    vid_put_cell(top, right, mapped, set[BOX_TOP_RIGHT]);
    vid_put_cell(bottom, left, mapped, set[BOX_BOTTOM_LEFT]);
    vid_put_cell(bottom, right, mapped, set[BOX_BOTTOM_RIGHT]);
}

// Function 06h with AL = 0 blanks the whole rectangle from CX to DX. It bypasses vid_put_cell, so
// the attribute must be mapped here.
void vid_clear_screen(int attr)
{
    pc::Regs regs;
    regs.ax = 0x0600;
    regs.set_bh(static_cast<uint8_t>(vid_map_attr(attr)));
    regs.cx = 0;
    regs.set_dh(static_cast<uint8_t>(video_info.rows - 1));
    regs.set_dl(static_cast<uint8_t>(video_info.cols - 1));
    pc::int86(0x10, regs);
    vid_set_cursor(0, 0);
}

void vid_set_cursor(int row, int col)
{
    pc::Regs regs;
    regs.set_ah(0x02);
    regs.set_bh(0);
    regs.set_dh(static_cast<uint8_t>(row));
    regs.set_dl(static_cast<uint8_t>(col));
    pc::int86(0x10, regs);
}

void vid_get_cursor(int* row, int* col)
{
    pc::Regs regs;
    read_cursor(regs);
    *row = regs.dh();
    *col = regs.dl();
}

void vid_get_cursor_shape(int* start, int* end)
{
    pc::Regs regs;
    read_cursor(regs);
    *start = regs.ch();
    *end = regs.cl();
}

void vid_set_cursor_shape(int start, int end)
{
    pc::Regs regs;
    regs.set_ah(0x01);
    regs.set_ch(static_cast<uint8_t>(start));
    regs.set_cl(static_cast<uint8_t>(end));
    pc::int86(0x10, regs);
}

void vid_hide_cursor()
{
    int start = 0;
    int end = 0;
    vid_get_cursor_shape(&start, &end);
    // Bits 4 and 5 of the start line mark a hidden cursor. A second hide must not save that shape,
    // or vid_show_cursor could not bring the visible one back.
    if ((start & 0x30) != 0) {
        return;
    }
    video_info.cursor_start = static_cast<uint16_t>(start);
    video_info.cursor_end = static_cast<uint16_t>(end);
    const bool hercules = video_info.adapter >= ADAPTER_HERCULES && video_info.adapter <= ADAPTER_HERCULES_INCOLOR;
    vid_set_cursor_shape(hercules ? 0x3F : 0x30, 0);
}

void vid_show_cursor()
{
    int start = 0;
    int end = 0;
    vid_get_cursor_shape(&start, &end);
    // A visible cursor keeps its present shape. If no shape was saved before, the defaults 6 and 7
    // from VideoInfo apply.
    if ((start & 0x30) != 0) {
        vid_set_cursor_shape(video_info.cursor_start, video_info.cursor_end);
    }
}

namespace {

// The cells first to last (counted from col) of a row's run that lie in
// the store; none when last < first.
struct StoredRun {
    int first;
    int last;
};

StoredRun stored_run(int row, int col, int count)
{
    // Five cells from column -2 start out as first 2, last 4; five from column 78 of an 80-column
    // screen are cut to first 0, last 1.
    StoredRun run{col < 0 ? -col : 0, count - 1};
    while (run.last >= run.first && cell_offset(row, col + run.last) < 0) {
        --run.last;
    }
    if (run.last >= run.first && cell_offset(row, col + run.first) < 0) {
        run.last = run.first - 1;
    }
    return run;
}

}  // namespace

void vid_read_cells(int row, int col, int count, Cell* out)
{
    std::fill(out, out + count, BLANK_CELL);
    const StoredRun run = stored_run(row, col, count);
    if (run.last >= run.first) {
        std::memcpy(out + run.first, store().data() + cell_offset(row, col + run.first),
                    static_cast<std::size_t>(run.last - run.first + 1) * sizeof(Cell));
    }
}

// Attributes go in exactly as given, without vid_map_attr, so cells read by vid_read_cells come
// back unchanged.
void vid_write_cells(int row, int col, int count, const Cell* cells)
{
    const StoredRun run = stored_run(row, col, count);
    if (run.last >= run.first) {
        std::memcpy(store().data() + cell_offset(row, col + run.first), cells + run.first,
                    static_cast<std::size_t>(run.last - run.first + 1) * sizeof(Cell));
    }
}

// Returns null when memory runs out. The caller owns the buffer until vid_restore_screen takes it
// back and frees it.
ScreenBuffer* vid_save_screen()
{
    const int rows = video_info.rows;
    const int cols = video_info.cols;
    auto* buffer = static_cast<ScreenBuffer*>(pc::heap_alloc(static_cast<std::size_t>(rows * cols) * sizeof(Cell)));
    if (!buffer) {
        return nullptr;
    }
    for (int row = 0; row < rows; ++row) {
        vid_read_cells(row, 0, cols, buffer + row * cols);
    }
    return buffer;
}

void vid_restore_screen(ScreenBuffer* buffer)
{
    if (!buffer) {
        return;
    }
    // The buffer does not record its size, so rows and columns must be the same as when it was
    // saved.
    const int rows = video_info.rows;
    const int cols = video_info.cols;
    for (int row = 0; row < rows; ++row) {
        vid_write_cells(row, 0, cols, buffer + row * cols);
    }
    pc::heap_free(buffer);
}
