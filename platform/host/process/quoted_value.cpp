#include "platform/host/process/quoted_value.h"

#include <cstdint>

namespace host {

namespace {

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the UTF-8 character at the start of text that a terminal
// shows as a glyph; 0 for a control or a byte that starts none.
std::size_t printable_length(std::string_view text)
{
    const auto lead = static_cast<uint8_t>(text[0]);
    if (lead < 0x20 || lead == 0x7F) {
        return 0;
    }
    if (lead < 0x80) {
        return 1;
    }
    // C0h and C1h would be overlong; C2h 80h-9Fh are the C1 controls.
    const std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || text.size() < length || (lead == 0xC2 && static_cast<uint8_t>(text[1]) < 0xA0)) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(static_cast<uint8_t>(text[i]))) {
            return 0;
        }
    }
    return length;
}

void append_escaped(std::string& out, uint8_t byte)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

}  // namespace

std::string escaped_value(std::string_view value)
{
    std::string out;
    std::size_t i = 0;
    while (i < value.size() && i < QUOTED_VALUE_MAX) {
        const std::string_view rest = value.substr(i);
        const std::size_t length = printable_length(rest);
        if (length == 0) {
            append_escaped(out, static_cast<uint8_t>(rest[0]));
            ++i;
        } else if (rest[0] == '\\') {
            out += "\\\\";
            ++i;
        } else {
            out += rest.substr(0, length);
            i += length;
        }
    }
    if (i < value.size()) {
        out += "...";
    }
    return out;
}

std::string quoted_value(std::string_view value) { return "\"" + escaped_value(value) + "\""; }

}  // namespace host
