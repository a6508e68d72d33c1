#include "platform/host/printer/printer_setting.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "platform/host/process/quoted_value.h"

namespace host {

namespace {

constexpr std::string_view FORMS = "give a device path, file:PATH or socket://HOST[:PORT]";
constexpr std::string_view SOCKET_FORM = "give socket://HOST[:PORT]";

std::string refusal(std::string_view setting, std::string_view problem)
{
    return "quorvelle: QUORVELLE_PRINTER=" + quoted_value(setting) + ": " + std::string(problem);
}

std::string quoted(std::string_view text) { return quoted_value(text); }

// Letters, digits and the given punctuation, at least one character.
bool made_of(std::string_view text, std::string_view punctuation)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || punctuation.find(c) != std::string_view::npos;
    });
}

// The scheme of a value such as "file:..." (lower case), or empty when the
// value reads as a path.
std::string scheme_of(std::string_view value)
{
    size_t colon = value.find(':');
    if (colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(value[0]))) {
        return {};
    }
    std::string_view name = value.substr(0, colon);
    if (!made_of(name, "+-.")) {
        return {};
    }
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

std::optional<uint16_t> port_number(std::string_view text)
{
    unsigned value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// An IPv6 address, with its zone after "%": an interface's name, which may
// hold the punctuation that interface names have ("br-lan", "eth0.100").
bool ipv6_address(std::string_view text)
{
    const size_t percent = text.find('%');
    return made_of(text.substr(0, percent), ":.") &&
           (percent == std::string_view::npos || made_of(text.substr(percent + 1), ".-_"));
}

// HOST[:PORT], with an IPv6 address in brackets.
std::optional<PrinterSetting> parse_socket(std::string_view setting, std::string_view address,
                                           std::string& error)
{
    auto refuse = [&](const std::string& problem) -> std::optional<PrinterSetting> {
        error = refusal(setting, problem);
        return std::nullopt;
    };
    const std::string form = "; " + std::string(SOCKET_FORM);
    std::string_view host = address;
    std::string_view rest;  // ":PORT" or empty
    bool bracketed = address.starts_with('[');
    if (bracketed) {
        size_t close = address.find(']');
        if (close == std::string_view::npos) {
            return refuse("the host's \"[\" has no \"]\"" + form);
        }
        host = address.substr(1, close - 1);
        rest = address.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return refuse("unexpected " + quoted(rest) + " after the host" + form);
        }
    } else if (size_t colon = address.find(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        rest = address.substr(colon);
    }
    if (host.empty()) {
        return refuse("no host" + form);
    }
    if (!(bracketed ? ipv6_address(host) : made_of(host, ".-_"))) {
        return refuse("bad host " + quoted(host) + form);
    }
    PrinterSetting result{PrinterSetting::Kind::socket, {}, std::string(host), RAW_PRINT_PORT};
    if (!rest.empty()) {
        std::string_view digits = rest.substr(1);
        std::optional<uint16_t> port = port_number(digits);
        if (!port) {
            return refuse("bad port " + quoted(digits) + "; give a number from 1 to 65535");
        }
        result.port = *port;
    }
    return result;
}

}  // namespace

std::optional<PrinterSetting> parse_printer_setting(const char* setting, std::string& error)
{
    std::string_view value = setting ? setting : "";
    std::string scheme = scheme_of(value);
    if (scheme.empty()) {
        // A bare word (lp0) or a path after a blank is a slip that would only
        // ever read "not ready"; a path names its directory (./fifo will do).
        const bool path_like = value.find('/') != std::string_view::npos && value.front() != ' ';
        if (!value.empty() && !path_like) {
            error = refusal(value, "not a device path; " + std::string(FORMS) +
                                       ", for example /dev/usb/lp0 or ./printer.fifo");
            return std::nullopt;
        }
        return PrinterSetting{PrinterSetting::Kind::device, std::string(value), {}, RAW_PRINT_PORT};
    }
    std::string_view rest = value.substr(scheme.size() + 1);
    if (scheme == "file") {
        if (rest.empty()) {
            error = refusal(value, "no file after \"file:\"; give file:PATH");
            return std::nullopt;
        }
        return PrinterSetting{PrinterSetting::Kind::file, std::string(rest), {}, RAW_PRINT_PORT};
    }
    if (scheme == "socket") {
        if (!rest.starts_with("//")) {
            error = refusal(value, "no \"//\" after \"socket:\"; " + std::string(SOCKET_FORM));
            return std::nullopt;
        }
        return parse_socket(value, rest.substr(2), error);
    }
    error = refusal(value, "unknown scheme " + quoted(scheme + ":") + "; " + std::string(FORMS));
    return std::nullopt;
}

}  // namespace host
