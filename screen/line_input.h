// Reading what the user types into the active window.
#pragma once

#include <cstddef>

// The formatted read's own line buffer: 159 characters and the NUL.
inline constexpr std::size_t LINE_BUFFER_SIZE = 160;

int win_read_key_echo();
// Reads a line into buffer, which holds size bytes (NUL included).
int win_read_line(char* buffer, std::size_t size);
// Only the "%d" conversion into a 16-bit signed integer is provided.
int win_read_formatted(const char* format, ...);
