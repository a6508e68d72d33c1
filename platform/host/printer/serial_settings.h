// How a serial line to the printer runs: its speed, character size, parity
// and handshake, as the options of serial:PATH?baud=9600+bits=8+parity=none+flow=hard
// give them (the form CUPS writes for its serial printers).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

struct SerialSettings {
    enum class Parity { none, even, odd };
    // none; soft: XON/XOFF from the printer; hard: RTS/CTS; dtrdsr: the
    // printer's DTR, read on our DSR, says when it takes more.
    enum class Flow { none, soft, hard, dtrdsr };
    // Unset: as the line has it (set with stty).
    std::optional<unsigned> baud;
    unsigned bits = 8;
    Parity parity = Parity::none;
    std::optional<Flow> flow;
};

// The options after the "?" ("baud=9600+bits=8"), each name=value, joined
// by "+" (or "&"). Nullopt and the problem, ending with what to give, when
// one means nothing.
std::optional<SerialSettings> parse_serial_options(std::string_view options, std::string& problem);

}  // namespace host
