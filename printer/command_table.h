// What the two printer command tables share: sequences kept as static
// arrays, so that a row can refer to its bytes with a span, and the look-up
// of a row by its command's name at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

template <uint8_t... bytes>
inline constexpr uint8_t BYTE_SEQUENCE[] = {bytes...};

// For sequences that also hold a placeholder beyond the byte range.
template <uint16_t... codes>
inline constexpr uint16_t CODE_SEQUENCE[] = {codes...};

// Each menu action finds its row by its own name; a name missing from the
// table stops the build.
template <class Row, std::size_t count>
consteval const Row& row_named(const Row (&table)[count], std::string_view name)
{
    for (const Row& row : table) {
        if (name == row.name) {
            return row;
        }
    }
    throw "no row of that name";
}

// An action routine and the row it runs: what finds a row from an action.
template <class Row>
struct ActionRow {
    void (*action)();
    const Row* row;
};

// The row the action runs, or null for a routine that runs none.
template <class Row, std::size_t count>
const Row* row_of_action(const ActionRow<Row> (&rows)[count], void (*action)())
{
    for (const ActionRow<Row>& entry : rows) {
        if (entry.action == action) {
            return entry.row;
        }
    }
    return nullptr;
}
