// Terminal input bytes decoded into the BIOS key codes a US keyboard gives
// (scan code in the high byte, character in the low byte). A push parser:
// the caller feeds each byte with the time it arrived, so that an Esc key
// can be told from the start of an escape sequence by the gap after it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The range of the Esc delay: at least 1 ms, so that bytes arriving
// together still form one sequence, and at most a second, so that Esc is
// always answered.
inline constexpr int ESC_DELAY_MIN_MS = 1;
inline constexpr int ESC_DELAY_MAX_MS = 1000;

// A paste whose end never comes (a terminal cut off mid-paste) ends after
// this long without a byte, so that keys typed later are keys again. A
// slow link (a remote session) may deliver one paste in parts seconds
// apart, cut anywhere, its brackets too; parts up to 5 s apart are still
// one paste.
inline constexpr int PASTE_GAP_MS = 5500;

// A decoded key. Text that the terminal marks as pasted (bracketed paste,
// ESC [200~ ... ESC [201~) comes as the keys that would type it, marked:
// it was never pressed. A key code alone is a typed key.
struct DecodedKey {
    constexpr DecodedKey(uint16_t key_code = 0, bool was_pasted = false) : code(key_code), pasted(was_pasted) {}
    uint16_t code;
    bool pasted;
    bool operator==(const DecodedKey&) const = default;
};

class KeyDecoder {
public:
    // A pending sequence that has had no byte for esc_delay_ms is taken as
    // complete (a lone Esc is the Esc key); a key's sequence already past
    // its ESC [ or ESC O waits as long as a paste's parts may be apart.
    // The delay is kept to the range above.
    explicit KeyDecoder(int esc_delay_ms = 50);

    void feed(uint8_t byte, int64_t now_ms);
    // The next decoded key, if there is one by now_ms.
    std::optional<DecodedKey> take(int64_t now_ms);
    // Milliseconds until a pending incomplete sequence resolves; -1 when
    // nothing is pending.
    int timeout_ms(int64_t now_ms) const;
    // Drops every byte and key held, and any paste under way.
    void clear();

private:
    // How long pending bytes wait for the rest: the Esc delay, or as long
    // as a paste's parts may be apart inside a paste and where the bytes
    // are a key's sequence cut by a slow link.
    int64_t wait_ms() const;
    bool expired(int64_t now_ms) const;
    void decode(bool more_may_come);

    int64_t delay_ms_;
    int64_t last_byte_ms_ = 0;
    std::string pending_;
    std::deque<DecodedKey> keys_;
    bool pasting_ = false;
    // The pending sequence was held past the Esc delay for its rest.
    bool held_ = false;
    // In the rest of a control sequence or string too long to keep.
    enum class Skip { none, sequence, string, string_escape, string_c2 };
    Skip skipping_ = Skip::none;
    // Continuation bytes still to come of a UTF-8 character in a skipped
    // string (they are never its end).
    int utf8_left_ = 0;
    // Whether the byte ends what is being skipped (true) or is dropped with it.
    bool skip(uint8_t byte);
    bool skip_string(uint8_t byte);
};

// ESCDELAY: a non-negative integer in milliseconds, kept to the range
// above (a number too large for any type counts as the largest); anything
// else (or no value) gives the fallback.
int esc_delay_from_env(const char* value, int fallback);

// Every key code the decoder can produce, sorted.
std::vector<uint16_t> decodable_keys();

}  // namespace host
