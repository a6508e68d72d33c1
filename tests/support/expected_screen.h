// A picture of the screen store painted from a layout's own numbers
// (rectangles, border styles, attributes, texts and their places), to hold
// against what the program drew on the scripted PC.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace expected {

struct Rect {
    int top, left, bottom, right;
};

// The border characters (code page 437) of the styles the screens use:
// corners and edges in the order top-left, top, top-right, left, right,
// bottom-left, bottom, bottom-right.
struct Border {
    uint8_t cells[8];
};
inline constexpr Border SINGLE{{0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9}};
inline constexpr Border DOUBLE_VERTICAL{{0xD6, 0xC4, 0xB7, 0xBA, 0xBA, 0xD3, 0xC4, 0xBD}};
inline constexpr Border DOUBLE_HORIZONTAL{{0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE}};

class Screen {
public:
    explicit Screen(std::vector<uint8_t> store, int cols = 80) : store_(std::move(store)), cols_(cols) {}

    void put(int row, int col, uint8_t ch, uint8_t attr)
    {
        const std::size_t at = cell(row, col);
        store_[at] = ch;
        store_[at + 1] = attr;
    }

    uint8_t attr_at(int row, int col) const { return store_[cell(row, col) + 1]; }

    // A window without a border: the rectangle filled with blanks.
    void fill(const Rect& r, uint8_t attr)
    {
        for (int row = r.top; row <= r.bottom; ++row) {
            for (int col = r.left; col <= r.right; ++col) {
                put(row, col, ' ', attr);
            }
        }
    }

    // A bordered window: the border in its attribute, the interior blank.
    void window(const Rect& r, const Border& border, uint8_t border_attr, uint8_t interior_attr)
    {
        fill({r.top + 1, r.left + 1, r.bottom - 1, r.right - 1}, interior_attr);
        for (int col = r.left + 1; col < r.right; ++col) {
            put(r.top, col, border.cells[1], border_attr);
            put(r.bottom, col, border.cells[6], border_attr);
        }
        for (int row = r.top + 1; row < r.bottom; ++row) {
            put(row, r.left, border.cells[3], border_attr);
            put(row, r.right, border.cells[4], border_attr);
        }
        put(r.top, r.left, border.cells[0], border_attr);
        put(r.top, r.right, border.cells[2], border_attr);
        put(r.bottom, r.left, border.cells[5], border_attr);
        put(r.bottom, r.right, border.cells[7], border_attr);
    }

    // The shadow: two columns on the right from the second row down, one
    // row below from the third column on; characters stay, and so does
    // their blinking.
    void shadow(const Rect& r, uint8_t attr)
    {
        auto darken = [&](int row, int col) {
            put(row, col, store_[cell(row, col)], static_cast<uint8_t>(attr | (attr_at(row, col) & 0x80)));
        };
        for (int row = r.top + 1; row <= r.bottom; ++row) {
            darken(row, r.right + 1);
            darken(row, r.right + 2);
        }
        for (int col = r.left + 2; col <= r.right + 2; ++col) {
            darken(r.bottom + 1, col);
        }
    }

    void text(int row, int col, std::string_view text, uint8_t attr)
    {
        for (char ch : text) {
            put(row, col++, static_cast<uint8_t>(ch), attr);
        }
    }

    const std::vector<uint8_t>& store() const { return store_; }

private:
    std::size_t cell(int row, int col) const { return static_cast<std::size_t>(row * cols_ + col) * 2; }

    std::vector<uint8_t> store_;
    int cols_;
};

// The visible rows of two stores compared cell by cell; the first few
// differences are listed.
inline ::testing::AssertionResult same_screen(const std::vector<uint8_t>& shown, const Screen& wanted, int rows = 25,
                                              int cols = 80)
{
    std::string differences;
    int count = 0;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const std::size_t at = static_cast<std::size_t>(row * cols + col) * 2;
            const uint8_t ch = wanted.store()[at];
            const uint8_t attr = wanted.store()[at + 1];
            if (shown.at(at) != ch || shown.at(at + 1) != attr) {
                if (++count <= 12) {
                    char line[96];
                    std::snprintf(line, sizeof line, "(%d,%d) shows %02X in %02X, wanted %02X in %02X\n", row, col,
                                  shown[at], shown[at + 1], ch, attr);
                    differences += line;
                }
            }
        }
    }
    if (count == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << differences << count << " cells differ";
}

}  // namespace expected
