// Settings and the terminal type as messages on standard error quote them:
// control bytes escaped, so that no value can send the terminal a sequence
// (set its window title, move its cursor), and a long value cut short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// Bytes of a value shown before it is cut short with "...".
inline constexpr std::size_t QUOTED_VALUE_MAX = 80;

// The value with each control byte (00h-1Fh, 7Fh), C1 control (in UTF-8,
// C2h 80h-9Fh) and byte that is no part of a UTF-8 character as \xHH, a
// backslash as \\, other characters as they are; cut short with "...".
std::string escaped_value(std::string_view value);
// The same in double quotes.
std::string quoted_value(std::string_view value);

}  // namespace host
