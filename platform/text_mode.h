// A colour or monochrome text-mode display as the PC has it: the video store
// (one invisible row below the last visible one), the BIOS cursor and its
// shape, and the BIOS video services that work on them. The host and the
// scripted PC both keep their screen in one of these.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/pc.h"

namespace pc {

class TextMode {
public:
    explicit TextMode(int rows = 25, int cols = 80);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    std::span<uint8_t> store() { return store_; }
    std::span<const uint8_t> store() const { return store_; }

    uint8_t char_at(int row, int col) const;
    uint8_t attr_at(int row, int col) const;
    void put(int row, int col, uint8_t ch, uint8_t attr);

    int cursor_row = 0;
    int cursor_col = 0;
    uint8_t cursor_start = 6;
    uint8_t cursor_end = 7;
    // The BIOS hides the cursor when bit 5 of the start line is set.
    bool cursor_hidden() const { return (cursor_start & 0x20) != 0; }

    // INT 10h functions 01h, 02h, 03h and 06h; false for any other function.
    bool video_service(Regs& regs);
    // DOS console output of one character, as the BIOS teletype writes it.
    void teletype(uint8_t ch);
    // Scrolls the rectangle up by lines (0 clears it), freed rows in attr.
    void scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right);

private:
    int rows_;
    int cols_;
    std::vector<uint8_t> store_;
};

}  // namespace pc
