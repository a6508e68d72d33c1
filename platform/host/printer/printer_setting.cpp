/*
 * Turns the printer setting's text into a PrinterSetting, or into nullopt with a refusal in error
 * that quotes the whole setting and says what to give instead. parse_printer_setting splits off
 * the scheme and hands what follows to the parser for that form; the ipp forms share the socket
 * form's address parser and then change the kind of its result. The pieces are views into the
 * caller's string, copied when they enter a result or a message. The checks are of form alone: no
 * device, file or server is touched, so an accepted setting may still name a printer that is not
 * there.
 */
#include "platform/host/printer/printer_setting.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "platform/host/process/quoted_value.h"

namespace host {

namespace {

constexpr std::string_view FORMS =
    "give a device path, serial:PATH[?OPTIONS], file:PATH, socket://HOST[:PORT], cups:QUEUE or "
    "ipp[s]://HOST[:PORT]/PATH";
constexpr std::string_view SERIAL_FORM = "give serial:PATH?baud=9600+bits=8+parity=none+flow=soft";
constexpr std::string_view SOCKET_FORM = "give socket://HOST[:PORT]";
// ippfind lists the printers that announce themselves, lpstat -v the
// addresses of a scheduler's queues.
constexpr std::string_view IPP_FORM =
    "give ipp://HOST[:PORT]/PATH or ipps://HOST[:PORT]/PATH, as ippfind or lpstat -v shows it";
constexpr std::string_view QUEUE_FORM = "give cups:QUEUE or cups for the default destination";

std::string refusal(std::string_view setting, std::string_view problem)
{
    return "quorvelle: QUORVELLE_PRINTER=" + quoted_value(setting) + ": " + std::string(problem);
}

// Letters, digits and the given punctuation, at least one character.
bool made_of(std::string_view text, std::string_view punctuation)
{
    // The emptiness test is needed because all_of holds for an empty range. The cast keeps bytes
    // above 7Fh from reaching isalnum as negative values, which is undefined.
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || punctuation.find(c) != std::string_view::npos;
    });
}

// The scheme of a value such as "file:..." (lower case), or empty when the
// value reads as a path.
std::string scheme_of(std::string_view value)
{
    size_t colon = value.find(':');
    // A colon found means there is at least one character, so value[0] can be read; the order of
    // the two tests matters. "/dev/x:1" begins with a slash and stays a path.
    if (colon == std::string_view::npos || !std::isalpha(static_cast<unsigned char>(value[0]))) {
        return {};
    }
    std::string_view name = value.substr(0, colon);
    // A slash before the colon fails here, so "dir/a:b" is a path too, while "lp0:x" yields the
    // scheme "lp0" and is refused later as unknown.
    if (!made_of(name, "+-.")) {
        return {};
    }
    std::string lower(name);
    // Lowering makes "FILE:" and "file:" the same and keeps the length, which
    // parse_printer_setting relies on to cut the scheme off the value.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return lower;
}

std::optional<uint16_t> port_number(std::string_view text)
{
    unsigned value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text such as "80x", which from_chars would read as 80. 70000
    // fits an unsigned and falls to the range test; a number too big for one, or no digits at all,
    // comes back as a failure.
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

// HOST[:PORT], with an IPv6 address in brackets; a refusal ends with the
// advice.
std::optional<PrinterSetting> parse_address(std::string_view setting, std::string_view address,
                                            std::string_view advice, uint16_t default_port, std::string& error)
{
    auto refuse = [&](const std::string& problem) -> std::optional<PrinterSetting> {
        error = refusal(setting, problem);
        return std::nullopt;
    };
    const std::string form = "; " + std::string(advice);
    std::string_view host = address;
    std::string_view rest;  // ":PORT" or empty
    // Brackets are what tell an IPv6 address's own colons from the one before the port:
    // "[::1]:9100" gives host "::1" and rest ":9100".
    bool bracketed = address.starts_with('[');
    if (bracketed) {
        size_t close = address.find(']');
        if (close == std::string_view::npos) {
            return refuse("the host's \"[\" has no \"]\"" + form);
        }
        host = address.substr(1, close - 1);
        rest = address.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return refuse("unexpected " + quoted_value(rest) + " after the host" + form);
        }
    } else if (size_t colon = address.find(':'); colon != std::string_view::npos) {
        // The first colon ends the host, so an IPv6 address without brackets does not get through:
        // "fe80::1" leaves ":1" as the port's digits, and that is refused.
        host = address.substr(0, colon);
        rest = address.substr(colon);
    }
    if (host.empty()) {
        return refuse("no host" + form);
    }
    if (!(bracketed ? ipv6_address(host) : made_of(host, ".-_"))) {
        return refuse("bad host " + quoted_value(host) + form);
    }
    // The default port stands unless one is given below. The kind is the socket form's; parse_ipp
    // overwrites it.
    PrinterSetting result{PrinterSetting::Kind::socket, {}, std::string(host), default_port, {}};
    if (!rest.empty()) {
        // A colon with nothing after it ("lq:") gives empty digits and is refused as a bad port;
        // it does not fall back to the default.
        std::string_view digits = rest.substr(1);
        std::optional<uint16_t> port = port_number(digits);
        if (!port) {
            return refuse("bad port " + quoted_value(digits) + "; give a number from 1 to 65535");
        }
        result.port = *port;
    }
    return result;
}

// A queue's name as the scheduler takes it: up to 127 bytes, none of them
// a blank, a control character, or / \ ? ' " #.
bool queue_name(std::string_view name)
{
    // An empty name passes, and that is how the default destination is asked for. Comparing as
    // unsigned lets the bytes of a UTF-8 name through; as a signed char they would be negative and
    // count as control characters.
    return name.size() <= 127 && std::none_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7F || std::string_view("/\\?'\"#").find(c) != std::string_view::npos;
    });
}

std::string bad_queue(std::string_view setting, std::string_view queue, std::string_view advice)
{
    return refusal(setting, "bad queue name " + quoted_value(queue) + "; " + std::string(advice));
}

// cups:QUEUE, or cups or cups: for the default destination.
std::optional<PrinterSetting> parse_cups(std::string_view setting, std::string_view queue, std::string& error)
{
    if (!queue_name(queue)) {
        error = bad_queue(setting, queue, QUEUE_FORM);
        return std::nullopt;
    }
    // The host stays empty here, while a queue given by an ipp address has its host and path
    // filled in.
    return PrinterSetting{PrinterSetting::Kind::cups, {}, {}, IPP_PORT, std::string(queue)};
}

std::optional<int> hex_digit(char c)
{
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
        return std::nullopt;
    }
    // Either case is taken: "F" is lowered to "f", and 'f' - 'a' + 10 is 15.
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// A printer's path on its server ("/ipp/print", "/printers/lq") with its
// %XX escapes undone, or nullopt and the problem. Bytes above 7Fh are
// taken as they are (a queue named in UTF-8); the address is escaped again
// when it is sent.
std::optional<std::string> printer_path(std::string_view path, std::string& problem)
{
    // Covers both an address with no slash, which arrives as an empty path, and one that ends at
    // its slash.
    if (path.size() <= 1) {
        problem = "no printer path after the server";
        return std::nullopt;
    }
    // Only the bare directory is refused; "/printers/lq" goes on to the decoding.
    for (std::string_view directory : {"/printers/", "/classes/"}) {
        if (path == directory) {
            problem = "no queue name after " + std::string(directory);
            return std::nullopt;
        }
    }
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if (path[i] == '%') {
            // Both digits must lie inside the path, so a "%4" at its end is a bad escape. The
            // second digit is read only once the first has proved good, so a low digit implies a
            // high one in the test below.
            std::optional<int> high = i + 2 < path.size() ? hex_digit(path[i + 1]) : std::nullopt;
            std::optional<int> low = high ? hex_digit(path[i + 2]) : std::nullopt;
            // Both digits are zero only for "%00", refused because a NUL byte would end the path
            // early for code that reads it as a C string.
            if (!low || (*high | *low) == 0) {
                problem = "bad escape " + quoted_value(path.substr(i, 3)) + " in the printer's path";
                return std::nullopt;
            }
            // "%20" gives 2 * 16 + 0 = 32, a blank, which is accepted only in this escaped form.
            // Adding 2 here and 1 in the loop's step passes the whole escape.
            decoded += static_cast<char>(*high * 16 + *low);
            i += 2;
        } else if (byte <= ' ' || byte == 0x7F || std::string_view("?#\\\"").find(path[i]) != std::string_view::npos) {
            problem = "bad character " + quoted_value(path.substr(i, 1)) + " in the printer's path";
            return std::nullopt;
        } else {
            decoded += path[i];
        }
    }
    return decoded;
}

// //HOST[:PORT]/PATH after "ipp:" or "ipps:".
std::optional<PrinterSetting> parse_ipp(std::string_view setting, std::string_view scheme, std::string_view rest,
                                        std::string& error)
{
    const std::string advice = "; " + std::string(IPP_FORM);
    if (!rest.starts_with("//")) {
        error = refusal(setting, "no \"//\" after \"" + std::string(scheme) + ":\"" + advice);
        return std::nullopt;
    }
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    // The path keeps its leading slash. With no slash it is empty and the address is all of rest,
    // so a bad host or port is reported before the lacking path.
    std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    std::optional<PrinterSetting> server = parse_address(setting, rest.substr(0, slash), IPP_FORM, IPP_PORT, error);
    if (!server) {
        return std::nullopt;
    }
    std::string problem;
    std::optional<std::string> decoded = printer_path(path, problem);
    if (!decoded) {
        error = refusal(setting, problem + advice);
        return std::nullopt;
    }
    server->kind = PrinterSetting::Kind::cups;
    server->path = std::move(*decoded);
    // The scheme arrives in lower case, so "IPPS:" asks for encryption as well.
    server->encrypted = scheme == "ipps";
    return server;
}

// PATH[?OPTIONS] after "serial:".
std::optional<PrinterSetting> parse_serial(std::string_view setting, std::string_view rest, std::string& error)
{
    const size_t question = rest.find('?');
    // The first "?" ends the path, so a line whose own name holds one cannot be given in this
    // form.
    const std::string_view path = rest.substr(0, question);
    if (path.empty()) {
        error = refusal(setting, "no serial line after \"serial:\"; " + std::string(SERIAL_FORM));
        return std::nullopt;
    }
    std::string problem;
    std::optional<SerialSettings> serial =
        parse_serial_options(question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1),
                             problem);
    if (!serial) {
        error = refusal(setting, problem);
        return std::nullopt;
    }
    // The port number only fills its place: open_printer_port does not pass it on for a device.
    PrinterSetting result{PrinterSetting::Kind::device, std::string(path), {}, RAW_PRINT_PORT, {}};
    result.serial = std::move(serial);
    return result;
}

}  // namespace

std::optional<PrinterSetting> parse_printer_setting(const char* setting, std::string& error)
{
    std::string_view value = setting ? setting : "";
    // The bare word has no colon, so scheme_of would find no scheme in it and it would be refused
    // as not being a device path.
    if (value == "cups") {
        return parse_cups(value, {}, error);
    }
    std::string scheme = scheme_of(value);
    if (scheme.empty()) {
        // A bare word (lp0) or a path after a blank is a slip that would only
        // ever read "not ready"; a path names its directory (./fifo will do).
        const bool path_like = value.find('/') != std::string_view::npos && value.front() != ' ';
        // An empty value is let through and gives an empty path, which open_printer_port takes as
        // the default devices.
        if (!value.empty() && !path_like) {
            error = refusal(value, "not a device path; " + std::string(FORMS) +
                                       ", for example /dev/usb/lp0 or ./printer.fifo");
            return std::nullopt;
        }
        return PrinterSetting{PrinterSetting::Kind::device, std::string(value), {}, RAW_PRINT_PORT, {}};
    }
    // A scheme that is not empty is always followed by its colon, so this offset stays inside the
    // value: for "file:out.prn" it is 5 and leaves "out.prn".
    std::string_view rest = value.substr(scheme.size() + 1);
    if (scheme == "cups") {
        return parse_cups(value, rest, error);
    }
    if (scheme == "ipp" || scheme == "ipps") {
        return parse_ipp(value, scheme, rest, error);
    }
    if (scheme == "serial") {
        return parse_serial(value, rest, error);
    }
    if (scheme == "file") {
        // Unlike a bare device path, the name needs no slash: the scheme already shows that a file
        // is meant.
        if (rest.empty()) {
            error = refusal(value, "no file after \"file:\"; give file:PATH");
            return std::nullopt;
        }
        return PrinterSetting{PrinterSetting::Kind::file, std::string(rest), {}, RAW_PRINT_PORT, {}};
    }
    if (scheme == "socket") {
        if (!rest.starts_with("//")) {
            error = refusal(value, "no \"//\" after \"socket:\"; " + std::string(SOCKET_FORM));
            return std::nullopt;
        }
        // socket://HOST:PORT/ as URIs are often written: the slash ends the
        // address.
        std::string_view address = rest.substr(2);
        if (address.ends_with('/')) {
            address.remove_suffix(1);
        }
        return parse_address(value, address, SOCKET_FORM, RAW_PRINT_PORT, error);
    }
    error = refusal(value, "unknown scheme " + quoted_value(scheme + ":") + "; " + std::string(FORMS));
    return std::nullopt;
}

}  // namespace host
