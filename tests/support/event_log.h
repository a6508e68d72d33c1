// Reading the scripted PC's ordered log: where events of a kind stand, and
// the screen as it stood at an event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/fake/fake_pc.h"

namespace fake {

inline void PrintTo(const Event& e, std::ostream* out)
{
    static const char* const NAMES[] = {"printer", "port write", "cursor shown", "cursor hidden",
                                        "bell",    "key read",   "screen"};
    *out << NAMES[static_cast<int>(e.kind)] << " " << std::hex << e.first << " " << e.second << std::dec;
}

}  // namespace fake

namespace events {

using Kind = fake::Event::Kind;

// The places in the log of the events that pass the test, in order.
template <class Test>
std::vector<std::size_t> where(const std::vector<fake::Event>& log, Test test)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (test(log[i])) {
            found.push_back(i);
        }
    }
    return found;
}

inline std::vector<std::size_t> where(const std::vector<fake::Event>& log, Kind kind)
{
    return where(log, [kind](const fake::Event& e) { return e.kind == kind; });
}

inline std::vector<std::size_t> printed_bytes(const std::vector<fake::Event>& log)
{
    return where(log, [](const fake::Event& e) { return e.kind == Kind::printer && e.first == 0x00; });
}

// The store as the program had left it when the event came; none when the
// log shows no change of the screen before it.
inline std::optional<std::vector<uint8_t>> screen_at(const std::vector<fake::Event>& log, std::size_t at)
{
    for (std::size_t i = at + 1; i-- > 0;) {
        if (log[i].kind == Kind::screen) {
            return log[i].store;
        }
    }
    return std::nullopt;
}

// The printer calls and port writes, in the order they came.
inline std::vector<fake::Event> printer_and_speaker(const std::vector<fake::Event>& log)
{
    std::vector<fake::Event> kept;
    for (const fake::Event& e : log) {
        if (e.kind == Kind::printer || e.kind == Kind::port_write) {
            kept.push_back(e);
        }
    }
    return kept;
}

inline fake::Event printer_call(uint8_t function, uint8_t byte) { return {Kind::printer, function, byte, {}}; }
inline fake::Event port_write(const fake::PortWrite& w) { return {Kind::port_write, w.port, w.value, {}}; }

}  // namespace events
