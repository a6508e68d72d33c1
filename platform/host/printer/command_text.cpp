/*
 * Builds a hex rendering of bounded length in one pass, keeping no state between calls.
 */
#include "platform/host/printer/command_text.h"

#include <algorithm>
#include <cstdio>

namespace host {

std::string command_text(std::span<const uint8_t> bytes)
{
    constexpr std::size_t MOST_NAMED = 16;
    std::string text;
    for (uint8_t byte : bytes.first(std::min(bytes.size(), MOST_NAMED))) {
        // Exactly fits a separating space, two digits and the terminating null.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ", byte);
        text += hex;
    }
    if (bytes.size() > MOST_NAMED) {
        text += " ...";
    }
    return text;
}

}  // namespace host
