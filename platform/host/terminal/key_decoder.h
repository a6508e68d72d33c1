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

class KeyDecoder {
public:
    // A pending sequence that has had no byte for esc_delay_ms is taken as
    // complete (a lone Esc is the Esc key). Delays below 1 ms count as 1 ms,
    // so that bytes arriving together still form one sequence.
    explicit KeyDecoder(int esc_delay_ms = 50);

    void feed(uint8_t byte, int64_t now_ms);
    // The next decoded key, if there is one by now_ms.
    std::optional<uint16_t> take(int64_t now_ms);
    // Milliseconds until a pending incomplete sequence resolves; -1 when
    // nothing is pending.
    int timeout_ms(int64_t now_ms) const;

private:
    bool expired(int64_t now_ms) const;
    void decode(bool more_may_come);

    int64_t delay_ms_;
    int64_t last_byte_ms_ = 0;
    std::string pending_;
    std::deque<uint16_t> keys_;
    // In the rest of a control sequence or string too long to keep.
    enum class Skip { none, sequence, string, string_escape };
    Skip skipping_ = Skip::none;
    // Whether the byte ends what is being skipped (true) or is dropped with it.
    bool skip(uint8_t byte);
};

// ESCDELAY: a non-negative integer in milliseconds; anything else (or no
// value) gives the fallback.
int esc_delay_from_env(const char* value, int fallback);

// Every key code the decoder can produce, sorted.
std::vector<uint16_t> decodable_keys();

}  // namespace host
