// Terminal input with the keys it must decode to: real byte strings from
// terminals, sequences that are no key, and scripts of both in random order
// and timing, drawn from any source of bytes. The fuzz target draws its
// scripts from the fuzzer's data, the unit test from a seeded generator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/terminal/key_decoder.h"
#include "platform/us_keyboard.h"

namespace keyscript {

using namespace std::string_view_literals;

struct Sample {
    std::string_view bytes;
    uint16_t key;
    const char* what;
};

// What terminals send for keys, and the BIOS code of the key.
inline constexpr Sample TERMINAL_KEYS[] = {
    {"a"sv, 0x1E61, "a"},
    {"A"sv, 0x1E41, "Shift-A"},
    {"1"sv, 0x0231, "1"},
    {"!"sv, 0x0221, "Shift-1"},
    {" "sv, 0x3920, "space"},
    {"~"sv, 0x297E, "Shift-`"},
    {"\r"sv, 0x1C0D, "Enter (CR)"},
    {"\n"sv, 0x1C0D, "Enter (LF)"},
    {"\x7f"sv, 0x0E08, "Backspace (DEL)"},
    {"\b"sv, 0x0E08, "Backspace (^H)"},
    {"\t"sv, 0x0F09, "Tab"},
    {"\x03"sv, 0x2E03, "Ctrl-C"},
    {"\x01"sv, 0x1E01, "Ctrl-A"},
    {"\x1a"sv, 0x2C1A, "Ctrl-Z"},
    {"\0"sv, 0x0300, "Ctrl-@"},
    {"\x1c"sv, 0x2B1C, "Ctrl-backslash"},
    {"\x1d"sv, 0x1B1D, "Ctrl-]"},
    {"\x1e"sv, 0x071E, "Ctrl-^"},
    {"\x1f"sv, 0x0C1F, "Ctrl-_"},
    {"\x1bx"sv, 0x2D00, "Alt-X"},
    {"\x1bZ"sv, 0x2C00, "Alt-Shift-Z"},
    {"\x1b" "1"sv, 0x7800, "Alt-1"},
    {"\x1b="sv, 0x8300, "Alt-="},
    {"\x1b;"sv, 0x2700, "Alt-;"},
    {"\x1b "sv, 0x3920, "Alt-space"},
    // xterm, normal and application cursor mode
    {"\x1b[A"sv, 0x4800, "xterm Up"},
    {"\x1b[B"sv, 0x5000, "xterm Down"},
    {"\x1b[C"sv, 0x4D00, "xterm Right"},
    {"\x1b[D"sv, 0x4B00, "xterm Left"},
    {"\x1bOA"sv, 0x4800, "xterm Up (application)"},
    {"\x1bOB"sv, 0x5000, "xterm Down (application)"},
    {"\x1bOC"sv, 0x4D00, "xterm Right (application)"},
    {"\x1bOD"sv, 0x4B00, "xterm Left (application)"},
    {"\x1b[H"sv, 0x4700, "xterm Home"},
    {"\x1b[F"sv, 0x4F00, "xterm End"},
    {"\x1bOH"sv, 0x4700, "xterm Home (application)"},
    {"\x1bOF"sv, 0x4F00, "xterm End (application)"},
    {"\x1b[1;5A"sv, 0x4800, "xterm Ctrl-Up"},
    {"\x1b[1;2B"sv, 0x5000, "xterm Shift-Down"},
    {"\x1b[1;3C"sv, 0x4D00, "xterm Alt-Right"},
    {"\x1b[1;8D"sv, 0x4B00, "xterm Ctrl-Alt-Shift-Left"},
    {"\x1b[1;5H"sv, 0x4700, "xterm Ctrl-Home"},
    {"\x1b[1;2F"sv, 0x4F00, "xterm Shift-End"},
    {"\x1b[2~"sv, 0x5200, "xterm Ins"},
    {"\x1b[3~"sv, 0x5300, "xterm Del"},
    {"\x1b[3;5~"sv, 0x5300, "xterm Ctrl-Del"},
    {"\x1b[5~"sv, 0x4900, "xterm PgUp"},
    {"\x1b[6~"sv, 0x5100, "xterm PgDn"},
    {"\x1b[6;2~"sv, 0x5100, "xterm Shift-PgDn"},
    {"\x1bOP"sv, 0x3B00, "xterm F1"},
    {"\x1bOQ"sv, 0x3C00, "xterm F2"},
    {"\x1bOR"sv, 0x3D00, "xterm F3"},
    {"\x1bOS"sv, 0x3E00, "xterm F4"},
    {"\x1b[1;2P"sv, 0x3B00, "xterm Shift-F1"},
    {"\x1b[1;5S"sv, 0x3E00, "xterm Ctrl-F4"},
    {"\x1b[15~"sv, 0x3F00, "xterm F5"},
    {"\x1b[17~"sv, 0x4000, "xterm F6"},
    {"\x1b[18~"sv, 0x4100, "xterm F7"},
    {"\x1b[19~"sv, 0x4200, "xterm F8"},
    {"\x1b[20~"sv, 0x4300, "xterm F9"},
    {"\x1b[21~"sv, 0x4400, "xterm F10"},
    {"\x1b[23~"sv, 0x8500, "xterm F11"},
    {"\x1b[24~"sv, 0x8600, "xterm F12"},
    {"\x1b[24;5~"sv, 0x8600, "xterm Ctrl-F12"},
    {"\x1b[Z"sv, 0x0F00, "xterm Shift-Tab"},
    {"\x1bO5A"sv, 0x4800, "old xterm Ctrl-Up"},
    {"\x1bO2P"sv, 0x3B00, "old xterm Shift-F1"},
    // keypad in application mode (xterm, PuTTY, Linux console)
    {"\x1bOM"sv, 0x1C0D, "keypad Enter"},
    {"\x1bOp"sv, 0x5230, "keypad 0"},
    {"\x1bOq"sv, 0x4F31, "keypad 1"},
    {"\x1bOu"sv, 0x4C35, "keypad 5"},
    {"\x1bOy"sv, 0x4939, "keypad 9"},
    {"\x1bOn"sv, 0x532E, "keypad ."},
    {"\x1bOj"sv, 0x372A, "keypad *"},
    {"\x1bOk"sv, 0x4E2B, "keypad + (xterm)"},
    {"\x1bOl"sv, 0x4E2B, "keypad + (Linux console, PuTTY)"},
    {"\x1bOm"sv, 0x4A2D, "keypad -"},
    {"\x1bOo"sv, 0x352F, "keypad /"},
    // VT220 editing and function keys (also PuTTY's default)
    {"\x1b[1~"sv, 0x4700, "VT220 Find (Home)"},
    {"\x1b[4~"sv, 0x4F00, "VT220 Select (End)"},
    {"\x1b[11~"sv, 0x3B00, "VT220 F1"},
    {"\x1b[12~"sv, 0x3C00, "VT220 F2"},
    {"\x1b[13~"sv, 0x3D00, "VT220 F3"},
    {"\x1b[14~"sv, 0x3E00, "VT220 F4"},
    // rxvt
    {"\x1b[7~"sv, 0x4700, "rxvt Home"},
    {"\x1b[8~"sv, 0x4F00, "rxvt End"},
    {"\x1b[7^"sv, 0x4700, "rxvt Ctrl-Home"},
    {"\x1b[8$"sv, 0x4F00, "rxvt Shift-End"},
    {"\x1b[5@"sv, 0x4900, "rxvt Ctrl-Shift-PgUp"},
    {"\x1b[11^"sv, 0x3B00, "rxvt Ctrl-F1"},
    {"\x1bOa"sv, 0x4800, "rxvt Ctrl-Up"},
    {"\x1bOb"sv, 0x5000, "rxvt Ctrl-Down"},
    {"\x1bOc"sv, 0x4D00, "rxvt Ctrl-Right"},
    {"\x1bOd"sv, 0x4B00, "rxvt Ctrl-Left"},
    {"\x1b[a"sv, 0x4800, "rxvt Shift-Up"},
    {"\x1b[d"sv, 0x4B00, "rxvt Shift-Left"},
    {"\x1b\x1b[A"sv, 0x4800, "rxvt Alt-Up"},
    {"\x1b\x1bOD"sv, 0x4B00, "rxvt Alt-Left (application)"},
    {"\x1b\x1b[5~"sv, 0x4900, "rxvt Alt-PgUp"},
    // Linux console
    {"\x1b[[A"sv, 0x3B00, "Linux F1"},
    {"\x1b[[B"sv, 0x3C00, "Linux F2"},
    {"\x1b[[C"sv, 0x3D00, "Linux F3"},
    {"\x1b[[D"sv, 0x3E00, "Linux F4"},
    {"\x1b[[E"sv, 0x3F00, "Linux F5"},
};

// Sequences that are no key; each must come to nothing whole.
inline constexpr std::string_view NOT_KEYS[] = {
    "\x1b[201~"sv,            // bracketed paste end without a start
    "\x1b[<0;12;5M"sv,        // SGR mouse press
    "\x1b[<0;12;5m"sv,        // SGR mouse release
    "\x1b[<64;1;1M"sv,        // SGR mouse wheel
    "\x1b[M !!"sv,            // X10 mouse press at 1,1
    "\x1b[M#\xff\x80"sv,      // X10 mouse release far out
    "\x1b[M" "a[A"sv,         // X10 mouse whose bytes look like a key
    "\x1b[32;10;5M"sv,        // urxvt mouse
    "\x1b[I"sv,               // focus in
    "\x1b[O"sv,               // focus out
    "\x1b[?62;22c"sv,         // device attributes report
    "\x1b[12;40R"sv,          // cursor position report
    "\x1b[?1;2$y"sv,          // mode report
    "\x1b[99~"sv,             // no such key number
    "\x1b[25~"sv,             // VT220 F13
    "\x1b[97;5u"sv,           // CSI u encoding
    "\x1b[27;5;97~"sv,        // xterm modifyOtherKeys
    "\x1b[1;5;9A"sv,          // too many parameters
    "\x1b[E"sv,               // xterm keypad 5
    "\x1b[G"sv,               // Linux console keypad 5
    "\x1bOE"sv,               // keypad 5 (application)
    "\x1bOZ"sv,               // unknown SS3
    "\x1bO5Z"sv,              // unknown SS3 with a modifier
    "\x1b[[Z"sv,              // unknown Linux console key
    "\xc3\xa9"sv,             // UTF-8 e acute
    "\xe2\x94\x80"sv,         // UTF-8 box drawing
    "\xf0\x9f\x98\x80"sv,     // UTF-8 emoji
    "\xc0\xaf"sv,             // overlong UTF-8
    "\x80"sv,                 // stray continuation byte
    "\xff"sv,                 // byte that UTF-8 never uses
    "\x1b]11;rgb:0000/0000/0000\x07"sv,  // colour report, ended by BEL
    "\x1b]11;rgb:1/1/1\x1b\\"sv,        // colour report, ended by ST
    "\x1bP1$r0m\x1b\\"sv,               // setting report (DCS)
    "\x1bP>|xterm(388)\x1b\\"sv,        // version report (DCS)
    "\x1b_Gi=1;OK\x1b\\"sv,             // graphics answer (APC)
    "\x1b^16\x1b\\"sv,                  // privacy message (PM)
    "\x1bX16\x1b\\"sv,                  // start of string (SOS)
    "\x1b]52;c;SGVsbG8sIHRoaXMgaXMgYSBsb25nZXIgY2xpcGJvYXJkIHRleHQ=\x07"sv,  // longer than any key
};

// The C1 controls that open a sequence or a string.
inline constexpr std::string_view C1_INTRODUCERS = "\x8f\x90\x98\x9b\x9d\x9e\x9f"sv;

// The key an Alt-letter gives: the letter's scan code, no character.
inline uint16_t alt_letter(char letter) { return pc::us_key_for_char(static_cast<uint8_t>(letter)) & 0xFF00; }

// Control bytes whose key is not the US keyboard table's.
struct ControlByte {
    uint8_t byte;
    uint16_t key;
};

inline constexpr ControlByte CONTROL_KEYS[] = {
    {0x00, 0x0300}, {0x0A, 0x1C0D}, {0x1C, 0x2B1C}, {0x1D, 0x1B1D},
    {0x1E, 0x071E}, {0x1F, 0x0C1F}, {0x7F, 0x0E08},
};

inline uint16_t control_key(uint8_t b)
{
    for (const ControlByte& c : CONTROL_KEYS) {
        if (c.byte == b) {
            return c.key;
        }
    }
    return pc::us_key_for_char(b);
}

// Draws bytes from the fuzzer's data; zeros once it has run out.
class DataSource {
public:
    explicit DataSource(std::span<const uint8_t> data) : data_(data) {}
    uint8_t next() { return pos_ < data_.size() ? data_[pos_++] : 0; }
    bool done() const { return pos_ >= data_.size(); }

private:
    std::span<const uint8_t> data_;
    std::size_t pos_ = 0;
};

// Draws a given number of bytes from a seeded generator.
class RandomSource {
public:
    RandomSource(uint32_t seed, std::size_t bytes) : engine_(seed), left_(bytes) {}
    uint8_t next()
    {
        left_ -= left_ > 0 ? 1 : 0;
        return static_cast<uint8_t>(engine_());
    }
    bool done() const { return left_ == 0; }

private:
    std::mt19937 engine_;
    std::size_t left_;
};

// A piece of input and the keys it decodes to.
struct Token {
    std::string bytes;
    std::vector<uint16_t> keys;
    // A lone Esc is only an Esc when a pause follows.
    bool needs_pause = false;
    // Inside a paste the start of its end may wait as long as a paste's parts.
    bool pasted = false;
};

template <class Source>
class TokenMaker {
public:
    explicit TokenMaker(Source& source) : source_(source) {}

    Token next()
    {
        switch (pick(16)) {
        case 0:
            return sample();
        case 1:
            return printable();
        case 2:
            return control();
        case 3:
            return alt_letter_token();
        case 4:
            return {"\x1b", {0x011B}, true};
        case 5:
            return unknown_csi();
        case 6:
            return {std::string(NOT_KEYS[pick(std::size(NOT_KEYS))]), {}};
        case 7:
            return {"\x1b[M" + bytes_from(0x20, 0xFF, 3), {}};
        case 8:
            return unknown_ss3();
        case 9:
            return utf8_character();
        case 10:
            return stray_byte();
        case 11:
            return cut_utf8_character();
        case 12:
            return interrupted_sequence();
        case 13:
            return c1_form();
        case 14:
            return paste();
        default:
            return alt_prefixed_sample();
        }
    }

private:
    // A number below n from as few bytes as cover it.
    std::size_t pick(std::size_t n)
    {
        std::size_t value = 0;
        for (std::size_t range = 1; range < n; range <<= 8) {
            value = value << 8 | source_.next();
        }
        return value % n;
    }
    char from(std::string_view set) { return set[pick(set.size())]; }
    char in_range(unsigned first, unsigned last) { return static_cast<char>(first + pick(last - first + 1)); }
    std::string bytes_from(unsigned first, unsigned last, std::size_t count)
    {
        std::string s;
        for (std::size_t i = 0; i < count; ++i) {
            s += in_range(first, last);
        }
        return s;
    }
    std::string number() { return std::to_string(pick(300)); }

    // The first sample with such bytes from a random place on, round the
    // table.
    template <class Wanted>
    const Sample& sample_where(Wanted wanted)
    {
        const std::size_t count = std::size(TERMINAL_KEYS);
        const std::size_t start = pick(count);
        for (std::size_t i = 0;; ++i) {
            const Sample& s = TERMINAL_KEYS[(start + i) % count];
            if (wanted(s.bytes)) {
                return s;
            }
        }
    }
    Token sample()
    {
        const Sample& s = TERMINAL_KEYS[pick(std::size(TERMINAL_KEYS))];
        return {std::string(s.bytes), {s.key}};
    }
    Token printable()
    {
        const char c = in_range(0x20, 0x7E);
        return {std::string(1, c), {pc::us_key_for_char(static_cast<uint8_t>(c))}};
    }
    Token control()
    {
        const char c = from("\x00\x01\x02\x03\x08\x09\x0a\x0d\x11\x1a\x1c\x1d\x1e\x1f\x7f"sv);
        return {std::string(1, c), {control_key(static_cast<uint8_t>(c))}};
    }
    Token alt_letter_token()
    {
        // Not O, P or X: ESC O begins a sequence, ESC P and ESC X a string.
        const char c = from("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNQRSTUVWYZ");
        return {std::string("\x1b") + c, {alt_letter(c)}};
    }
    // A control sequence whose parameters are none of a key's: a private
    // marker, or three or more numbers.
    Token unknown_csi()
    {
        std::string s = "\x1b[";
        if (pick(2) == 0) {
            s += from("<=>?");
            s += bytes_from(0x30, 0x3F, pick(8));
        } else {
            s += number();
            for (std::size_t fields = 3 + pick(3); fields > 1; --fields) {
                s += ";" + number();
            }
        }
        s += bytes_from(0x20, 0x2F, pick(3));
        s += in_range(0x40, 0x7E);
        return {s, {}};
    }
    Token unknown_ss3()
    {
        std::string s = "\x1bO" + bytes_from('0', '9', pick(2));
        s += from("EGIJKLNTUVWXYZefghiz@`{|}~[\\]^_");
        return {s, {}};
    }
    Token utf8_character()
    {
        // From A0h: 80h-9Fh are the C1 controls, not characters.
        const uint32_t cp = static_cast<uint32_t>(pick(0x110000 - 0xA0)) + 0xA0;
        std::string s;
        if (cp < 0x800) {
            s = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        } else if (cp < 0x10000) {
            s = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
        } else {
            s = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        }
        return {s, {}};
    }
    // A UTF-8 lead byte without all of its continuation bytes.
    Token cut_utf8_character()
    {
        std::string s = utf8_character().bytes;
        s.resize(1 + pick(s.size() - 1));
        return {s, {}};
    }
    // The start of a sequence with a parameter, cut short by a key that
    // begins with ESC or a control byte: only that key comes through.
    Token interrupted_sequence()
    {
        const std::string s =
            pick(2) == 0 ? "\x1b[" + bytes_from(0x30, 0x3F, 1 + pick(4)) : "\x1bO" + bytes_from('0', '9', 1);
        const Sample& k =
            sample_where([](std::string_view b) { return static_cast<uint8_t>(b[0]) < 0x20 || b[0] == '\x7f'; });
        return {s + std::string(k.bytes), {k.key}};
    }
    Token stray_byte()
    {
        // Continuation bytes, the overlong leads and bytes above F4h; a C1
        // control that opens a sequence becomes a continuation byte.
        char c = pick(2) == 0 ? in_range(0x80, 0xC1) : in_range(0xF5, 0xFF);
        if (C1_INTRODUCERS.find(c) != std::string_view::npos) {
            c = static_cast<char>(c + 0x20);
        }
        return {std::string(1, c), {}};
    }
    // A key's sequence or a report in its UTF-8 C1 form: C2h 9Bh for ESC [,
    // C2h 8Fh for ESC O, C2h 9Dh for ESC ], and ST (ESC \\) as 9Ch or C2h
    // 9Ch. (A C1 byte alone would complete a UTF-8 character cut short just
    // before it; the single-byte forms are in the fixed cases.)
    Token c1_form()
    {
        const auto has_c1_form = [](std::string_view b) {
            return b.size() >= 3 && b[0] == '\x1b' && std::string_view("[O]P_^X").find(b[1]) != std::string_view::npos;
        };
        Token token;
        if (pick(2) == 0) {
            const Sample& k = sample_where(has_c1_form);
            token = {std::string(k.bytes), {k.key}};
        } else {
            std::string_view report;
            do {
                report = NOT_KEYS[pick(std::size(NOT_KEYS))];
            } while (!has_c1_form(report));
            token = {std::string(report), {}};
        }
        std::string& s = token.bytes;
        s = "\xc2" + std::string(1, static_cast<char>(s[1] + 0x40)) + s.substr(2);
        if (s.ends_with("\x1b\\")) {
            s.resize(s.size() - 2);
            s += pick(2) == 0 ? "\x9c" : "\xc2\x9c";
        }
        return token;
    }
    // Printable text pasted: the keys that type it.
    Token paste()
    {
        // The start in its ESC and UTF-8 forms (see c1_form), the end in all three.
        static constexpr std::string_view BEGINS[] = {"\x1b[200~", "\xc2\x9b" "200~"};
        static constexpr std::string_view ENDS[] = {"\x1b[201~", "\x9b" "201~", "\xc2\x9b" "201~"};
        Token token{std::string(BEGINS[pick(std::size(BEGINS))]), {}};
        token.pasted = true;
        for (std::size_t n = pick(12); n > 0; --n) {
            const char c = in_range(0x20, 0x7E);
            token.bytes += c;
            token.keys.push_back(pc::us_key_for_char(static_cast<uint8_t>(c)));
        }
        token.bytes += ENDS[pick(std::size(ENDS))];
        return token;
    }
    // Alt with a cursor or function key: ESC before the key's sequence.
    Token alt_prefixed_sample()
    {
        const Sample& s =
            sample_where([](std::string_view b) { return b.size() >= 3 && (b[1] == '[' || b[1] == 'O'); });
        return {"\x1b" + std::string(s.bytes), {s.key}};
    }

    Source& source_;
};

struct Result {
    std::vector<uint16_t> expected;
    std::vector<uint16_t> decoded;
    // Empty, or what went wrong beyond the keys.
    std::string fault;
};

// Feeds input to a decoder and checks each key it gives and its timeout.
class Harness {
public:
    explicit Harness(int delay_ms) : decoder_(delay_ms), delay_(delay_ms) {}

    // long_wait: the bytes may be waited for as long as a paste's parts
    // (inside a paste, or a key's sequence past its introducer); otherwise
    // no longer than the Esc delay.
    void feed(uint8_t byte, int64_t gap_ms, bool long_wait)
    {
        now_ += gap_ms;
        decoder_.feed(byte, now_);
        const int wait = decoder_.timeout_ms(now_);
        if (wait < -1 || wait > (long_wait ? host::PASTE_GAP_MS : delay_)) {
            fault("timeout " + std::to_string(wait) + " out of range");
        }
        drain();
    }
    void pause(int64_t ms)
    {
        now_ += ms;
        drain();
    }
    // Lets everything pending resolve, as a caller that waits out the
    // timeout does; after that nothing may be pending.
    void settle()
    {
        const int wait = decoder_.timeout_ms(now_);
        if (wait >= 0) {
            pause(wait);
        }
        if (decoder_.timeout_ms(now_) != -1) {
            fault("still pending after its timeout");
        }
    }
    int delay() const { return delay_; }
    Result& result() { return result_; }

private:
    static const std::vector<uint16_t>& decodable()
    {
        static const std::vector<uint16_t> codes = host::decodable_keys();
        return codes;
    }
    void drain()
    {
        while (const auto key = decoder_.take(now_)) {
            result_.decoded.push_back(key->code);
            if (!std::binary_search(codes_.begin(), codes_.end(), key->code)) {
                fault("key " + std::to_string(key->code) + " not among the decodable keys");
            }
        }
    }
    void fault(const std::string& what)
    {
        if (result_.fault.empty()) {
            result_.fault = what;
        }
    }

    host::KeyDecoder decoder_;
    int delay_;
    const std::vector<uint16_t>& codes_ = decodable();
    int64_t now_ = 0;
    Result result_;
};

// Whether a token's bytes so far end in a control sequence's introducer
// and perhaps parameters: a key's sequence that a slow link may have cut.
inline bool awaits_final(std::string_view fed)
{
    std::size_t last = std::string_view::npos;
    std::size_t rest_at = 0;
    for (const std::string_view introducer : {"\x1b["sv, "\x1bO"sv, "\x9b"sv, "\x8f"sv}) {
        const std::size_t at = fed.rfind(introducer);
        if (at != std::string_view::npos && (last == std::string_view::npos || at > last)) {
            last = at;
            rest_at = at + introducer.size();
        }
    }
    if (last == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = fed.substr(rest_at);
    return rest == "[" || std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 0x30 && c <= 0x3F; });
}

// A script of tokens until the source runs out: the bytes of each token
// come with gaps shorter than the delay, the tokens with any gap (at least
// the delay after a lone Esc). The keys must be exactly the tokens' keys.
template <class Source>
Result run_script(Source& source, int delay_ms)
{
    Harness harness(delay_ms);
    TokenMaker<Source> maker(source);
    while (!source.done()) {
        const Token token = maker.next();
        for (std::size_t i = 0; i < token.bytes.size(); ++i) {
            const bool long_wait = token.pasted || awaits_final(std::string_view(token.bytes).substr(0, i + 1));
            harness.feed(static_cast<uint8_t>(token.bytes[i]), i == 0 ? 0 : source.next() % delay_ms, long_wait);
        }
        harness.result().expected.insert(harness.result().expected.end(), token.keys.begin(), token.keys.end());
        harness.pause(token.needs_pause ? delay_ms + source.next() % delay_ms : source.next() % (2 * delay_ms));
    }
    harness.settle();
    return harness.result();
}

// Raw bytes at random gaps; whatever they decode to, after a pause the
// decoder must be clear again: a key typed then is that key alone.
template <class Source>
Result run_raw(Source& source, int delay_ms)
{
    Harness harness(delay_ms);
    while (!source.done()) {
        const uint8_t byte = source.next();
        harness.feed(byte, source.next() % (2 * delay_ms), true);
    }
    harness.settle();
    const std::size_t before = harness.result().decoded.size();
    harness.pause(delay_ms);
    harness.feed('a', 0, false);
    Result result = harness.result();
    result.expected.assign(result.decoded.begin(), result.decoded.begin() + static_cast<std::ptrdiff_t>(before));
    result.expected.push_back(0x1E61);
    return result;
}

}  // namespace keyscript
