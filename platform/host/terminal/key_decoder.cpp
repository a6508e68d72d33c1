#include "platform/host/terminal/key_decoder.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/us_keyboard.h"

namespace host {

namespace {

constexpr uint8_t ESC = 0x1B;

// The named keys as the BIOS keyboard read returns them. The grey keys of
// an enhanced keyboard give the same codes as the keypad ones.
constexpr uint16_t KEY_ESC = 0x011B;
constexpr uint16_t KEY_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_SHIFT_TAB = 0x0F00;
constexpr uint16_t KEY_ENTER = 0x1C0D;
constexpr uint16_t KEY_HOME = 0x4700;
constexpr uint16_t KEY_UP = 0x4800;
constexpr uint16_t KEY_PGUP = 0x4900;
constexpr uint16_t KEY_LEFT = 0x4B00;
constexpr uint16_t KEY_RIGHT = 0x4D00;
constexpr uint16_t KEY_END = 0x4F00;
constexpr uint16_t KEY_DOWN = 0x5000;
constexpr uint16_t KEY_PGDN = 0x5100;
constexpr uint16_t KEY_INS = 0x5200;
constexpr uint16_t KEY_DEL = 0x5300;
constexpr uint16_t KEY_F1 = 0x3B00;
constexpr uint16_t KEY_F2 = 0x3C00;
constexpr uint16_t KEY_F3 = 0x3D00;
constexpr uint16_t KEY_F4 = 0x3E00;
constexpr uint16_t KEY_F5 = 0x3F00;
constexpr uint16_t KEY_F6 = 0x4000;
constexpr uint16_t KEY_F7 = 0x4100;
constexpr uint16_t KEY_F8 = 0x4200;
constexpr uint16_t KEY_F9 = 0x4300;
constexpr uint16_t KEY_F10 = 0x4400;
constexpr uint16_t KEY_F11 = 0x8500;
constexpr uint16_t KEY_F12 = 0x8600;

struct Sequence {
    std::string_view name;
    uint16_t key;
};

// Escape sequences by name: the bytes after ESC with any modifier
// parameters left out, so ESC [1;5A is "[A", ESC [5;2~ is "[5~" and rxvt's
// ESC [5^ is "[5~". A modified key counts as the plain key.
constexpr Sequence SEQUENCES[] = {
    // Cursor keys: normal mode (CSI), application mode (SS3), and rxvt's
    // Shift (CSI, lower case) and Ctrl (SS3, lower case) forms.
    {"[A", KEY_UP}, {"OA", KEY_UP}, {"[a", KEY_UP}, {"Oa", KEY_UP},
    {"[B", KEY_DOWN}, {"OB", KEY_DOWN}, {"[b", KEY_DOWN}, {"Ob", KEY_DOWN},
    {"[C", KEY_RIGHT}, {"OC", KEY_RIGHT}, {"[c", KEY_RIGHT}, {"Oc", KEY_RIGHT},
    {"[D", KEY_LEFT}, {"OD", KEY_LEFT}, {"[d", KEY_LEFT}, {"Od", KEY_LEFT},
    // Home and End: xterm (CSI, SS3), VT220 Find and Select, rxvt.
    {"[H", KEY_HOME}, {"OH", KEY_HOME}, {"[1~", KEY_HOME}, {"[7~", KEY_HOME},
    {"[F", KEY_END}, {"OF", KEY_END}, {"[4~", KEY_END}, {"[8~", KEY_END},
    // The VT220 editing keys.
    {"[2~", KEY_INS}, {"[3~", KEY_DEL}, {"[5~", KEY_PGUP}, {"[6~", KEY_PGDN},
    // F1-F4: xterm (SS3, and CSI when modified), VT220, rxvt and PuTTY
    // (CSI n~), the Linux console (CSI [A-E, with F5).
    {"OP", KEY_F1}, {"[P", KEY_F1}, {"[11~", KEY_F1}, {"[[A", KEY_F1},
    {"OQ", KEY_F2}, {"[Q", KEY_F2}, {"[12~", KEY_F2}, {"[[B", KEY_F2},
    {"OR", KEY_F3}, {"[R", KEY_F3}, {"[13~", KEY_F3}, {"[[C", KEY_F3},
    {"OS", KEY_F4}, {"[S", KEY_F4}, {"[14~", KEY_F4}, {"[[D", KEY_F4},
    {"[15~", KEY_F5}, {"[[E", KEY_F5},
    {"[17~", KEY_F6}, {"[18~", KEY_F7}, {"[19~", KEY_F8}, {"[20~", KEY_F9},
    {"[21~", KEY_F10}, {"[23~", KEY_F11}, {"[24~", KEY_F12},
    {"[Z", KEY_SHIFT_TAB},
    // The keypad in application mode, as its keys give with Num Lock on;
    // keypad + is "Ol" on the Linux console and PuTTY.
    {"OM", KEY_ENTER},
    {"Oj", 0x372A}, {"Ok", 0x4E2B}, {"Ol", 0x4E2B}, {"Om", 0x4A2D}, {"On", 0x532E}, {"Oo", 0x352F},
    {"Op", 0x5230}, {"Oq", 0x4F31}, {"Or", 0x5032}, {"Os", 0x5133}, {"Ot", 0x4B34},
    {"Ou", 0x4C35}, {"Ov", 0x4D36}, {"Ow", 0x4737}, {"Ox", 0x4838}, {"Oy", 0x4939},
};

struct ByteKey {
    uint8_t byte;
    uint16_t key;
};

// Single bytes whose key is not the one the US keyboard table gives for
// that character.
constexpr ByteKey CONTROL_BYTES[] = {
    {0x00, 0x0300},         // Ctrl-@ (Ctrl-2, Ctrl-Space)
    {0x0A, KEY_ENTER},      // LF: Enter on terminals that send it
    {0x1C, 0x2B1C},         // Ctrl-backslash
    {0x1D, 0x1B1D},         // Ctrl-]
    {0x1E, 0x071E},         // Ctrl-^ (Ctrl-6)
    {0x1F, 0x0C1F},         // Ctrl-_ (Ctrl-minus)
    {0x7F, KEY_BACKSPACE},  // DEL: the Backspace key of most terminals
};

struct Utf8Lead {
    uint8_t first;
    uint8_t last;
    std::size_t length;
};

// Lead bytes of UTF-8 characters and the characters' length in bytes; any
// other byte from 80h up stands alone.
constexpr Utf8Lead UTF8_LEADS[] = {{0xC2, 0xDF, 2}, {0xE0, 0xEF, 3}, {0xF0, 0xF4, 4}};

// Longer than any key's sequence: a control sequence still unfinished at
// this length is dropped and the rest of it skipped as it arrives.
constexpr std::size_t MAX_SEQUENCE = 32;

// Byte classes of control sequences (ECMA-48).
bool is_parameter(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }
// What follows ESC to open a control string (OSC, DCS, SOS, PM, APC): a
// terminal's answers and reports come as these, ended by BEL or ST.
bool is_string_introducer(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }
constexpr uint8_t BEL = 0x07;

// A C1 control (80h-9Fh) is ESC and the byte 40h below it: a terminal in
// 8-bit mode sends CSI (9Bh) for ESC [, SS3 (8Fh) for ESC O, and begins
// its reports with DCS, SOS, OSC, PM or APC. In UTF-8 each comes as C2h
// and that byte. In any locale these open a sequence; other C1 bytes
// stand alone and are dropped.
constexpr uint8_t UTF8_C1_LEAD = 0xC2;
constexpr uint8_t C1_ST = 0x9C;  // string terminator, ESC \ in one byte
constexpr uint8_t C1_TO_ESCAPE = 0x40;
bool is_c1(uint8_t b) { return b >= 0x80 && b <= 0x9F; }
bool is_c1_string_introducer(uint8_t b) { return is_c1(b) && is_string_introducer(b - C1_TO_ESCAPE); }
bool is_c1_introducer(uint8_t b)
{
    return is_c1_string_introducer(b) || b == '[' + C1_TO_ESCAPE || b == 'O' + C1_TO_ESCAPE;
}

// The end of a paste in its three forms.
constexpr std::string_view PASTE_ENDS[] = {"\x1b[201~", "\x9b" "201~", "\xc2\x9b" "201~"};
constexpr std::string_view PASTE_BEGINS = "200";
bool is_digits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// rxvt ends a key's sequence with ^, @ or $ in place of ~ for Ctrl,
// Ctrl-Shift and Shift.
bool is_rxvt_final(uint8_t b) { return b == '^' || b == '@' || b == '$'; }

// The key of a single byte below 80h other than ESC.
uint16_t byte_key(uint8_t b)
{
    const auto* found = std::find_if(std::begin(CONTROL_BYTES), std::end(CONTROL_BYTES),
                                     [b](const ByteKey& k) { return k.byte == b; });
    return found != std::end(CONTROL_BYTES) ? found->key : pc::us_key_for_char(b);
}

// Alt with a key of the typing area: its scan code and no character, except
// that the digit row has scan codes of its own with Alt (78h-83h) and the
// space bar keeps its character.
uint16_t alt_key(uint8_t ch)
{
    const uint16_t plain = pc::us_key_for_char(ch);
    const unsigned scan = plain >> 8;
    if (ch == ' ') {
        return plain;
    }
    if (scan >= 0x02 && scan <= 0x0D) {
        return static_cast<uint16_t>((scan + 0x76) << 8);
    }
    return static_cast<uint16_t>(scan << 8);
}

std::size_t utf8_length(uint8_t lead)
{
    for (const Utf8Lead& l : UTF8_LEADS) {
        if (lead >= l.first && lead <= l.last) {
            return l.length;
        }
    }
    return 1;
}

// The table name of a CSI sequence with these parameters and final byte;
// empty when the parameters are not those of a key.
std::string csi_name(std::string_view params, char final)
{
    const std::size_t semicolon = params.find(';');
    const bool modified = semicolon != std::string_view::npos;
    const std::string_view number = params.substr(0, semicolon);
    const std::string_view modifier = modified ? params.substr(semicolon + 1) : std::string_view{};
    if (!is_digits(number) || !is_digits(modifier)) {
        return {};
    }
    if (is_rxvt_final(static_cast<uint8_t>(final))) {
        if (modified) {
            return {};
        }
        final = '~';
    }
    if (final == '~') {
        return number.empty() ? std::string{} : "[" + std::string(number) + "~";
    }
    // Keys named by a letter: xterm sends a modifier as ESC [1;m.
    if (modified ? number != "1" : !number.empty()) {
        return {};
    }
    return std::string("[") + final;
}

enum class Outcome { key, drop, wait, paste_begins, paste_ends };

// What the bytes at the start of the pending input come to: a key, bytes
// to drop, or a wait for more bytes.
struct Step {
    Outcome outcome;
    std::size_t length = 0;
    uint16_t key = 0;
};

Step key_of(std::size_t length, uint16_t key) { return {Outcome::key, length, key}; }
Step dropped(std::size_t length) { return {Outcome::drop, length}; }

Step lookup(std::string_view name, std::size_t length)
{
    for (const Sequence& s : SEQUENCES) {
        if (s.name == name) {
            return key_of(length, s.key);
        }
    }
    return dropped(length);
}

// One step over pending bytes. Where more_may_come is false the bytes are
// all there will be (the gap after them was long enough), and an unfinished
// sequence is settled instead of waited for.
class Parser {
public:
    Parser(std::string_view bytes, bool more_may_come, bool pasting = false)
        : bytes_(bytes), more_(more_may_come), pasting_(pasting)
    {
    }

    Step next() const;

private:
    std::size_t c1_length() const;
    Step c1(std::size_t length) const;
    Step pasted() const;
    Step escape() const;
    Step csi() const;
    Step linux_function_key() const;
    Step x10_mouse() const;
    Step ss3() const;
    Step meta_prefixed() const;
    Step control_string() const;
    Step utf8() const;

    // ESC [ or ESC O that ends at i before any final byte: with nothing
    // after the introducer it was Alt with that key; otherwise what was read
    // is dropped and the byte at i starts afresh.
    Step unfinished(std::size_t i) const { return i == 2 ? key_of(2, alt_key(at(1))) : dropped(i); }
    Step out_of_bytes(Step settled) const { return more_ ? Step{Outcome::wait} : settled; }
    bool has(std::size_t i) const { return i < bytes_.size(); }
    uint8_t at(std::size_t i) const { return static_cast<uint8_t>(bytes_[i]); }

    std::string_view bytes_;
    bool more_;
    bool pasting_;
};

// Just read: the first byte of a key.
Step Parser::next() const
{
    if (pasting_) {
        return pasted();
    }
    if (at(0) == ESC) {
        return escape();
    }
    if (const std::size_t length = c1_length()) {
        return c1(length);
    }
    if (at(0) >= 0x80) {
        return utf8();
    }
    return key_of(1, byte_key(at(0)));
}

// 1 for a C1 control that opens a sequence, 2 for one in UTF-8, else 0.
std::size_t Parser::c1_length() const
{
    if (is_c1_introducer(at(0))) {
        return 1;
    }
    return at(0) == UTF8_C1_LEAD && has(1) && is_c1_introducer(at(1)) ? 2 : 0;
}

// Just read: a C1 introducer, length bytes long. It is read as its ESC
// form; alone it is no key (where ESC [ alone is Alt-[).
Step Parser::c1(std::size_t length) const
{
    std::string seven(1, static_cast<char>(ESC));
    seven += static_cast<char>(at(length - 1) - C1_TO_ESCAPE);
    seven += bytes_.substr(length);
    Step step = Parser(seven, more_).escape();
    if (step.outcome == Outcome::wait) {
        return step;
    }
    if (step.outcome == Outcome::key && step.length == 2) {
        step = dropped(2);
    }
    step.length = step.length - 2 + length;
    return step;
}

// Inside a paste: each byte is the key that types it, up to the paste's
// end; characters beyond ASCII are dropped, as typed ones are.
Step Parser::pasted() const
{
    for (const std::string_view end : PASTE_ENDS) {
        if (bytes_.starts_with(end)) {
            return {Outcome::paste_ends, end.size()};
        }
        if (more_ && end.starts_with(bytes_)) {
            return {Outcome::wait};
        }
    }
    if (at(0) == ESC) {
        return key_of(1, KEY_ESC);
    }
    return at(0) < 0x80 ? key_of(1, byte_key(at(0))) : utf8();
}

// Just read: ESC.
Step Parser::escape() const
{
    if (!has(1)) {
        return out_of_bytes(key_of(1, KEY_ESC));
    }
    switch (at(1)) {
    case '[':
        return csi();
    case 'O':
        return ss3();
    case ESC:
        return meta_prefixed();
    default:
        break;
    }
    if (is_string_introducer(at(1))) {
        return control_string();
    }
    if (at(1) >= 0x20 && at(1) <= 0x7E) {
        return key_of(2, alt_key(at(1)));
    }
    // Esc, and then whatever came after it.
    return key_of(1, KEY_ESC);
}

// Just read: ESC and a string introducer. The string runs to BEL or to
// ST (ESC \\, or its C1 forms) and is dropped whole, so that what a
// terminal reports never arrives as typed keys. With nothing after the
// introducer it was Alt with that key; an ESC inside the string that is not
// ST ends it there. A UTF-8 character in the string is stepped over whole:
// its continuation bytes are never an ST.
Step Parser::control_string() const
{
    if (!has(2)) {
        return out_of_bytes(key_of(2, alt_key(at(1))));
    }
    for (std::size_t i = 2; has(i);) {
        if (at(i) == BEL || at(i) == C1_ST) {
            return dropped(i + 1);
        }
        if (at(i) == ESC) {
            if (!has(i + 1)) {
                return out_of_bytes(dropped(i));
            }
            return dropped(at(i + 1) == '\\' ? i + 2 : i);
        }
        if (at(i) == UTF8_C1_LEAD && has(i + 1) && at(i + 1) == C1_ST) {
            return dropped(i + 2);
        }
        const std::size_t end = std::min(i + utf8_length(at(i)), bytes_.size());
        for (++i; i < end && is_continuation(at(i)); ++i) {
        }
    }
    return out_of_bytes(dropped(bytes_.size()));
}

// Just read: ESC ESC. Terminals that send Alt as an ESC before the key send
// Alt with a cursor or function key as ESC and the key's sequence; that
// counts as the plain key. Otherwise the first ESC was the Esc key.
Step Parser::meta_prefixed() const
{
    if (!has(2)) {
        return out_of_bytes(key_of(1, KEY_ESC));
    }
    if (at(2) != '[' && at(2) != 'O') {
        return key_of(1, KEY_ESC);
    }
    Step step = Parser(bytes_.substr(1), more_).escape();
    if (step.outcome == Outcome::key && step.length == 2) {
        // ESC [ or ESC O without a final byte: Esc, then Alt with that key.
        return key_of(1, KEY_ESC);
    }
    if (step.outcome != Outcome::wait) {
        step.length += 1;
    }
    return step;
}

// Just read: ESC [. Parameter and intermediate bytes up to a final byte,
// so that a sequence of any kind is consumed whole, known or not.
Step Parser::csi() const
{
    constexpr std::size_t start = 2;
    if (has(start) && at(start) == '[') {
        return linux_function_key();
    }
    std::size_t i = start;
    while (has(i) && (is_parameter(at(i)) || is_intermediate(at(i)))) {
        // rxvt's Shift form ends with $ after the key number.
        if (at(i) == '$' && i > start && is_digits(bytes_.substr(start, i - start))) {
            break;
        }
        ++i;
    }
    if (!has(i)) {
        return out_of_bytes(unfinished(i));
    }
    if (!is_final(at(i)) && at(i) != '$') {
        return unfinished(i);
    }
    if (i == start && at(i) == 'M') {
        return x10_mouse();
    }
    if (at(i) == '~' && bytes_.substr(start, i - start) == PASTE_BEGINS) {
        return {Outcome::paste_begins, i + 1};
    }
    return lookup(csi_name(bytes_.substr(start, i - start), static_cast<char>(at(i))), i + 1);
}

// Just read: ESC [ [, the Linux console's prefix of F1-F5.
Step Parser::linux_function_key() const
{
    constexpr std::size_t last = 3;
    if (!has(last)) {
        return out_of_bytes(dropped(last));
    }
    if (!is_final(at(last))) {
        return dropped(last);
    }
    return lookup(bytes_.substr(1, last), last + 1);
}

// Just read: ESC [ M, a mouse report in the X10 encoding: three bytes of
// button and position follow, whatever their values.
Step Parser::x10_mouse() const
{
    constexpr std::size_t length = 6;
    if (!has(length - 1)) {
        return out_of_bytes(dropped(bytes_.size()));
    }
    return dropped(length);
}

// Just read: ESC O. Modifier parameters may come before the final byte
// (ESC O5A).
Step Parser::ss3() const
{
    constexpr std::size_t start = 2;
    std::size_t i = start;
    while (has(i) && is_parameter(at(i))) {
        ++i;
    }
    if (!has(i)) {
        return out_of_bytes(unfinished(i));
    }
    if (!is_final(at(i))) {
        return unfinished(i);
    }
    return lookup(std::string("O") + static_cast<char>(at(i)), i + 1);
}

// Just read: a byte from 80h up, the start of a UTF-8 character (no key of
// a US keyboard types one, so it is dropped whole) or a stray byte.
Step Parser::utf8() const
{
    const std::size_t length = utf8_length(at(0));
    for (std::size_t i = 1; i < length; ++i) {
        if (!has(i)) {
            return out_of_bytes(dropped(i));
        }
        if (!is_continuation(at(i))) {
            return dropped(i);
        }
    }
    return dropped(length);
}

}  // namespace

namespace {

// Whether pending bytes are the start of a key's control sequence that has
// not reached its final byte: an introducer (ESC [, ESC O, their C1 forms,
// or any of these after the ESC of Alt), perhaps parameters, perhaps the
// Linux console's second [. A slow link may cut a key's bytes anywhere,
// and a final byte read as a typed letter would choose a setting, so such
// bytes wait for their rest. A key typed by hand never begins so: Alt-[
// and Alt-O choose nothing here, and Esc followed by [ or O within the Esc
// delay is read as those Alt keys anyway.
bool awaits_final(std::string_view pending)
{
    if (pending.size() >= 2 && static_cast<uint8_t>(pending[0]) == ESC && static_cast<uint8_t>(pending[1]) == ESC) {
        pending.remove_prefix(1);
    }
    const auto at = [&](std::size_t i) { return static_cast<uint8_t>(pending[i]); };
    std::size_t start = 0;
    uint8_t introducer = 0;
    if (pending.size() >= 2 && at(0) == ESC) {
        start = 2;
        introducer = at(1);
    } else if (!pending.empty() && is_c1(at(0))) {
        start = 1;
        introducer = at(0) - C1_TO_ESCAPE;
    } else if (pending.size() >= 2 && at(0) == UTF8_C1_LEAD && is_c1(at(1))) {
        start = 2;
        introducer = at(1) - C1_TO_ESCAPE;
    }
    if (introducer != '[' && introducer != 'O') {
        return false;
    }
    const std::string_view rest = pending.substr(start);
    if (introducer == '[' && rest == "[") {
        return true;
    }
    return std::all_of(rest.begin(), rest.end(), [](char c) { return is_parameter(static_cast<uint8_t>(c)); });
}

}  // namespace

int64_t KeyDecoder::wait_ms() const
{
    return pasting_ || awaits_final(pending_) ? PASTE_GAP_MS : delay_ms_;
}

KeyDecoder::KeyDecoder(int esc_delay_ms) : delay_ms_(std::clamp(esc_delay_ms, ESC_DELAY_MIN_MS, ESC_DELAY_MAX_MS))
{
}

bool KeyDecoder::expired(int64_t now_ms) const
{
    return (!pending_.empty() || skipping_ != Skip::none) && now_ms - last_byte_ms_ >= wait_ms();
}

bool KeyDecoder::skip(uint8_t byte)
{
    switch (skipping_) {
    case Skip::sequence:
        if (is_parameter(byte) || is_intermediate(byte)) {
            return true;
        }
        skipping_ = Skip::none;
        return is_final(byte);
    case Skip::string:
        return skip_string(byte);
    case Skip::string_c2:
        skipping_ = Skip::string;
        if (byte == C1_ST) {
            skipping_ = Skip::none;
            return true;
        }
        return is_continuation(byte) || skip_string(byte);
    case Skip::string_escape:
        skipping_ = Skip::none;
        if (byte == '\\') {
            return true;
        }
        // Not ST: the string ended at that ESC, which starts afresh.
        pending_.push_back(static_cast<char>(ESC));
        return false;
    case Skip::none:
        break;
    }
    return false;
}

bool KeyDecoder::skip_string(uint8_t byte)
{
    if (utf8_left_ > 0 && is_continuation(byte)) {
        --utf8_left_;
        return true;
    }
    utf8_left_ = 0;
    if (byte == ESC) {
        skipping_ = Skip::string_escape;
    } else if (byte == BEL || byte == C1_ST) {
        skipping_ = Skip::none;
    } else if (byte == UTF8_C1_LEAD) {
        skipping_ = Skip::string_c2;
    } else {
        utf8_left_ = static_cast<int>(utf8_length(byte)) - 1;
    }
    return true;
}

void KeyDecoder::feed(uint8_t byte, int64_t now_ms)
{
    if (expired(now_ms)) {
        decode(false);
        skipping_ = Skip::none;
    }
    if (pasting_ && now_ms - last_byte_ms_ >= PASTE_GAP_MS) {
        pasting_ = false;
    }
    if (!pending_.empty() && now_ms - last_byte_ms_ >= delay_ms_) {
        held_ = true;
    }
    last_byte_ms_ = now_ms;
    if (skip(byte)) {
        return;
    }
    pending_.push_back(static_cast<char>(byte));
    decode(true);
}

std::optional<DecodedKey> KeyDecoder::take(int64_t now_ms)
{
    if (expired(now_ms)) {
        decode(false);
        skipping_ = Skip::none;
    }
    if (keys_.empty()) {
        return std::nullopt;
    }
    const DecodedKey key = keys_.front();
    keys_.pop_front();
    return key;
}

int KeyDecoder::timeout_ms(int64_t now_ms) const
{
    if (pending_.empty()) {
        return -1;
    }
    const int64_t wait = wait_ms();
    return static_cast<int>(std::clamp<int64_t>(last_byte_ms_ + wait - now_ms, 0, wait));
}

void KeyDecoder::clear()
{
    pending_.clear();
    keys_.clear();
    pasting_ = false;
    held_ = false;
    skipping_ = Skip::none;
    utf8_left_ = 0;
}

namespace {

// Whether pending bytes begin with a control string's introducer, in any
// of its forms.
bool opens_string(std::string_view pending)
{
    const auto at = [&](std::size_t i) { return static_cast<uint8_t>(pending[i]); };
    if (at(0) == ESC) {
        return is_string_introducer(at(1));
    }
    return is_c1_string_introducer(at(0)) || (at(0) == UTF8_C1_LEAD && is_c1_string_introducer(at(1)));
}

// A sequence with a pause longer than the Esc delay among its bytes may as
// well be Alt-[ or Alt-O (or Esc and that letter typed fast) and then a
// key typed on its own. It gives its key only where the key has no
// character (a cursor or function key): a letter typed after Alt-O never
// becomes a keypad digit or keypad Enter that chooses a setting.
Step settled_after_hold(const Step& step)
{
    const bool has_character = (step.key & 0xFF) != 0;
    return step.outcome == Outcome::key && has_character ? dropped(step.length) : step;
}

}  // namespace

void KeyDecoder::decode(bool more_may_come)
{
    while (!pending_.empty()) {
        Step step = Parser(pending_, more_may_come, pasting_).next();
        if (step.outcome != Outcome::wait && std::exchange(held_, false) && !pasting_) {
            step = settled_after_hold(step);
        }
        switch (step.outcome) {
        case Outcome::wait:
            if (pending_.size() >= MAX_SEQUENCE) {
                skipping_ = opens_string(pending_) ? Skip::string : Skip::sequence;
                utf8_left_ = 0;
                pending_.clear();
                held_ = false;
            }
            return;
        case Outcome::key:
            keys_.push_back({step.key, pasting_});
            break;
        case Outcome::paste_begins:
            pasting_ = true;
            break;
        case Outcome::paste_ends:
            pasting_ = false;
            break;
        case Outcome::drop:
            break;
        }
        pending_.erase(0, step.length);
    }
}

int esc_delay_from_env(const char* value, int fallback)
{
    if (value == nullptr) {
        return fallback;
    }
    const std::string_view text(value);
    if (text.empty() || !is_digits(text)) {
        return fallback;
    }
    int ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error == std::errc::result_out_of_range) {
        return ESC_DELAY_MAX_MS;
    }
    return end == text.data() + text.size() ? std::clamp(ms, ESC_DELAY_MIN_MS, ESC_DELAY_MAX_MS) : fallback;
}

std::vector<uint16_t> decodable_keys()
{
    std::vector<uint16_t> keys{KEY_ESC};
    for (unsigned b = 0; b < 0x80; ++b) {
        if (b != ESC) {
            keys.push_back(byte_key(static_cast<uint8_t>(b)));
        }
    }
    for (unsigned ch = 0x20; ch <= 0x7E; ++ch) {
        keys.push_back(alt_key(static_cast<uint8_t>(ch)));
    }
    for (const Sequence& s : SEQUENCES) {
        keys.push_back(s.key);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}  // namespace host
