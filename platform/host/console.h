// The console on the real terminal: the screen through the presenter, keys
// read byte by byte from standard input and decoded, the interpreter run
// on the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/host/host_pc.h"
#include "platform/host/terminal/key_decoder.h"
#include "platform/host/terminal/terminal.h"

namespace host {

// How long a lone Esc waits for the rest of a sequence unless ESCDELAY
// says otherwise. A slow link (a 600-baud line, a USB serial adapter's
// 16 ms latency timer, a congested network) can put up to 50 ms between a
// key's ESC and the rest, which must still be one key; past its ESC [ or
// ESC O the rest is waited for without this limit. Esc still ends the
// program within 75 ms.
inline constexpr int DEFAULT_ESC_DELAY_MS = 60;

class TerminalConsole : public Console {
public:
    // end_program gives the terminal back and ends the process with the
    // status; it does not return.
    TerminalConsole(Terminal& terminal, int esc_delay_ms, std::function<void(int status)> end_program);

    void present(const pc::TextMode& screen) override;
    void bell() override;
    std::optional<DecodedKey> poll_key() override;
    DecodedKey wait_key(const pc::TextMode& screen) override;
    std::optional<DecodedKey> wait_key_for(const pc::TextMode& screen, std::chrono::milliseconds bound) override;
    int run_interpreter(const char* path, const pc::TextMode& screen) override;
    [[noreturn]] void end_by_break() override;
    void suspend() override;

private:
    // The next key, or nothing once the monotonic clock reaches until_ms.
    std::optional<DecodedKey> await_key(const pc::TextMode& screen, std::optional<int64_t> until_ms);
    // Feeds what the terminal has sent; false when it has gone away.
    bool read_input();
    void terminal_gone();
    // Ends the program (end_program) once an ending signal has come.
    void end_if_signalled();
    // What a signal asked for: a new size, or a repaint after a continue.
    void take_wake_up();

    Terminal& terminal_;
    KeyDecoder decoder_;
    std::function<void(int)> end_program_;
    unsigned wakes_seen_ = 0;
};

}  // namespace host
