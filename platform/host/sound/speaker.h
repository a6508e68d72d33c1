// The PC speaker: timer channel 2 (ports 42h, 43h) and port 61h, sounding
// through the Linux speaker device or the sound card, or silent.
#pragma once

#include <cstdint>
#include <memory>

namespace host {

class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void port_out(uint16_t port, uint8_t value) = 0;
    virtual uint8_t port_in(uint16_t port) = 0;
};

// sound_setting is QUORVELLE_SOUND (null when unset); "off" silences it.
std::unique_ptr<Speaker> open_speaker(const char* sound_setting);

}  // namespace host
