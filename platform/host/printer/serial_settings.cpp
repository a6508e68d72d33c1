/*
 * Turns option text such as "baud=9600+parity=even" into serial settings, or into one problem text
 * for the user. The text is cut at + or & and the pieces go in turn into the same settings, so a
 * repeated name keeps its last value. The first piece that means nothing ends the parse, and what
 * was filled so far is dropped.
 */
#include "platform/host/printer/serial_settings.h"

#include <charconv>

#include "platform/host/process/quoted_value.h"

namespace host {

namespace {

constexpr std::string_view OPTIONS_FORM = "give baud=N, bits=7|8, parity=none|even|odd, flow=none|soft|hard|dtrdsr";

template <typename Value>
struct Word {
    std::string_view name;
    Value value;
};

constexpr Word<SerialSettings::Parity> PARITIES[] = {
    {"none", SerialSettings::Parity::none},
    {"even", SerialSettings::Parity::even},
    {"odd", SerialSettings::Parity::odd},
};

// "none" differs from leaving flow out: an unset flow keeps the handshake the line already has,
// while "none" turns XON/XOFF and RTS/CTS off.
constexpr Word<SerialSettings::Flow> FLOWS[] = {
    {"none", SerialSettings::Flow::none},
    {"soft", SerialSettings::Flow::soft},
    {"hard", SerialSettings::Flow::hard},
    {"dtrdsr", SerialSettings::Flow::dtrdsr},
};

template <typename Value, std::size_t N>
std::optional<Value> word_of(const Word<Value> (&words)[N], std::string_view text)
{
    for (const Word<Value>& word : words) {
        if (word.name == text) {
            return word.value;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> number_of(std::string_view text)
{
    unsigned value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "9600x" stops short of the end, and an empty, signed or too
    // large number fails too.
    if (failure != std::errc{} || end != text.data() + text.size() || value == 0) {
        return std::nullopt;
    }
    return value;
}

std::string bad(std::string_view name, std::string_view value, std::string_view give)
{
    return "bad " + std::string(name) + " " + quoted_value(value) + "; give " + std::string(give);
}

// One name=value into settings; the problem when it means nothing.
std::string take_option(std::string_view option, SerialSettings& settings)
{
    const std::size_t equals = option.find('=');
    if (equals == std::string_view::npos) {
        return "option " + quoted_value(option) + " has no \"=\"; " + std::string(OPTIONS_FORM);
    }
    const std::string_view name = option.substr(0, equals);
    const std::string_view value = option.substr(equals + 1);
    if (name == "baud") {
        // Takes a number such as 9601 as well; whether it is a speed the line can run at is
        // settled when SerialLine opens the device.
        settings.baud = number_of(value);
        return settings.baud ? std::string() : bad(name, value, "the printer's speed, for example baud=9600");
    }
    if (name == "bits") {
        const std::optional<unsigned> bits = number_of(value);
        // May store 0 or 9 here; the problem returned next makes the caller discard these
        // settings.
        settings.bits = bits.value_or(0);
        return bits == 7u || bits == 8u ? std::string() : bad(name, value, "bits=7 or bits=8");
    }
    if (name == "parity") {
        const auto parity = word_of(PARITIES, value);
        settings.parity = parity.value_or(SerialSettings::Parity::none);
        return parity ? std::string() : bad(name, value, "parity=none, even or odd");
    }
    if (name == "flow") {
        settings.flow = word_of(FLOWS, value);
        return settings.flow ? std::string() : bad(name, value, "flow=none, soft, hard or dtrdsr");
    }
    return "unknown option " + quoted_value(name) + "; " + std::string(OPTIONS_FORM);
}

}  // namespace

std::optional<SerialSettings> parse_serial_options(std::string_view options, std::string& problem)
{
    SerialSettings settings;
    while (!options.empty()) {
        const std::size_t end = options.find_first_of("+&");
        problem = take_option(options.substr(0, end), settings);
        if (!problem.empty()) {
            return std::nullopt;
        }
        // Without the npos case, end + 1 would wrap to 0 and the last option would be parsed
        // forever. A trailing + is accepted, but "++" leaves an empty option, which is refused for
        // having no "=".
        options = end == std::string_view::npos ? std::string_view{} : options.substr(end + 1);
    }
    return settings;
}

}  // namespace host
