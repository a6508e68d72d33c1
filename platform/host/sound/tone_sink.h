// Where the PC speaker's tone sounds: the Linux speaker input device, a
// square wave on the sound card, or nowhere.
#pragma once

#include <memory>

#include "platform/host/sound/speaker.h"

namespace host {

class ToneSink {
public:
    virtual ~ToneSink() = default;
    // Sounds a tone of that many hertz from now on; 0 is silence.
    virtual void tone(unsigned hertz) = 0;
};

// The speaker ports driving a sink (null: silent).
std::unique_ptr<Speaker> make_speaker(std::unique_ptr<ToneSink> sink);

// An event device taking EV_SND/SND_TONE at path; null when it cannot be
// opened for writing.
std::unique_ptr<ToneSink> open_evdev_tone(const char* path);

// The PC speaker's event device, or any other event device that takes
// tones and that this user may write; null when there is none.
std::unique_ptr<ToneSink> find_evdev_tone();

// A square wave through the ALSA PCM of that name, played from a thread of
// its own; null when the device is missing or busy.
std::unique_ptr<ToneSink> open_alsa_tone(const char* pcm_name);

}  // namespace host
