// Where the PC speaker's tone sounds: the Linux speaker input device, a
// square wave on the sound card, the terminal's bell, or nowhere.
#pragma once

#include <cstdint>
#include <functional>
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

// A sink opened when the first tone sounds (a run that never chimes does
// not wait for a sound card, or hold it, from the start); where open
// gives none, the fallback (null: silence) for the rest of the run.
std::unique_ptr<ToneSink> open_on_first_tone(std::function<std::unique_ptr<ToneSink>()> open,
                                             std::unique_ptr<ToneSink> fallback);

// A terminal has a bell, not a tone: one ring where a sound begins, that
// is, where a tone follows at least this long of silence. The chime's
// five tones follow each other without a pause, so it rings once.
inline constexpr int64_t BELL_QUIET_MS = 55;  // a BIOS tick

// The terminal's bell: ring rings it; now_ms is a monotonic clock.
std::unique_ptr<ToneSink> make_bell_tone(std::function<void()> ring, std::function<int64_t()> now_ms);

}  // namespace host
