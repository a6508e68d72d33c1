// The PC speaker: timer channel 2 (ports 42h, 43h) and port 61h, sounding
// through the Linux speaker device, the sound card or the terminal's bell,
// or silent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace host {

class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void port_out(uint16_t port, uint8_t value) = 0;
    virtual uint8_t port_in(uint16_t port) = 0;
};

// Where the speaker sounds.
enum class SoundOutput {
    silent,
    // This machine's speaker device, else its sound card; silent without.
    machine,
    // The terminal's bell, so that it sounds where the user sits.
    bell,
    // The machine's own, and the terminal's bell where no sound device
    // opens.
    machine_else_bell,
};

// From QUORVELLE_SOUND ("off", "bell", "speaker", in any case; anything
// else counts as unset) and the session: in a remote one (SSH_CONNECTION
// or SSH_TTY set) the machine's speaker is not where the user is, so
// unless QUORVELLE_SOUND says otherwise it is the bell. Null is unset.
SoundOutput sound_output(const char* sound_setting, const char* ssh_connection, const char* ssh_tty);

// ring_bell rings the terminal's bell in order with what the screen shows.
std::unique_ptr<Speaker> open_speaker(SoundOutput output, std::function<void()> ring_bell);

}  // namespace host
