// Timer channel 2 and port 61h as the program drives them: the command
// byte on port 43h, the divisor on port 42h, and the gate and data bits of
// port 61h switching the tone on and off.
#include "platform/host/sound/speaker.h"

#include <strings.h>

#include <utility>

#include "platform/host/process/signals.h"
#include "platform/host/sound/tone_sink.h"

namespace host {

namespace {

constexpr uint16_t TIMER_2_DATA = 0x42;
constexpr uint16_t TIMER_COMMAND = 0x43;
constexpr uint16_t SPEAKER_CONTROL = 0x61;

// Both bits must be set for a tone; either one alone leaves the speaker silent.
constexpr uint8_t GATE_AND_DATA = 0x03;
constexpr uint8_t CONTROL_AT_START = 0x30;
constexpr uint8_t OPEN_BUS = 0xFF;

// The tone is this clock divided by the divisor: 1193 gives 1193182 / 1193 = 1000 Hz in whole
// numbers.
constexpr unsigned TIMER_HZ = 1193182;

// The 8254 command byte: counter in bits 7-6, access in bits 5-4.
constexpr uint8_t COUNTER_MASK = 0xC0;
constexpr uint8_t COUNTER_2 = 0x80;
constexpr uint8_t ACCESS_SHIFT = 4;

enum class Access : uint8_t { latch = 0, low = 1, high = 2, low_then_high = 3 };

class PcSpeaker final : public Speaker {
public:
    explicit PcSpeaker(std::unique_ptr<ToneSink> sink) : sink_(std::move(sink)) {}

    // Silences a tone still playing; the sink is a member, so it still exists while this body
    // runs.
    ~PcSpeaker() override { sound(0); }

    void port_out(uint16_t port, uint8_t value) override
    {
        switch (port) {
        case TIMER_COMMAND:
            command(value);
            break;
        case TIMER_2_DATA:
            load(value);
            break;
        case SPEAKER_CONTROL:
            control_ = value;
            break;
        default:
            return;
        }
        // Worked out anew after every handled write, so the order of gate and divisor writes
        // doesn't matter. A divisor of 0 counts as 65536, as on the 8254, which gives 18 Hz and
        // avoids dividing by zero.
        sound(sounding() ? TIMER_HZ / (divisor_ == 0 ? 65536u : divisor_) : 0);
    }

    uint8_t port_in(uint16_t port) override { return port == SPEAKER_CONTROL ? control_ : OPEN_BUS; }

private:
    void command(uint8_t value)
    {
        auto access = static_cast<Access>((value >> ACCESS_SHIFT) & 3);
        // Commands for other counters, and a latch, which only concerns reading, leave a playing
        // tone alone. 0xB6 passes: its top bits are 10 and its access bits 11, low then high.
        if ((value & COUNTER_MASK) == COUNTER_2 && access != Access::latch) {
            access_ = access;
            high_next_ = false;
            loading_ = true;
        }
    }

    // A divisor takes effect when its last byte is in; until then, as on
    // the 8254 after a command, the counter is silent.
    void load(uint8_t value)
    {
        switch (access_) {
        case Access::low:
            divisor_ = value;
            break;
        case Access::high:
            divisor_ = static_cast<uint16_t>(value << 8);
            break;
        case Access::latch:
        case Access::low_then_high:
            // After a command, 0xA9 and then 0x04 make 0x04A9, which is 1193.
            if (!high_next_) {
                low_byte_ = value;
                high_next_ = true;
                // Leaves loading_ as it was: silent after a command, but a reload without one
                // keeps the old divisor sounding until the high byte arrives.
                return;
            }
            divisor_ = static_cast<uint16_t>(low_byte_ | (value << 8));
            high_next_ = false;
            break;
        }
        loading_ = false;
    }

    bool sounding() const { return (control_ & GATE_AND_DATA) == GATE_AND_DATA && !loading_; }

    void sound(unsigned hertz)
    {
        // The sink hears only changes, so a program rewriting the same port values doesn't restart
        // its tone. Without a sink the frequency is merely remembered.
        if (hertz != hertz_ && sink_) {
            sink_->tone(hertz);
        }
        hertz_ = hertz;
    }

    std::unique_ptr<ToneSink> sink_;
    uint8_t control_ = CONTROL_AT_START;
    Access access_ = Access::low_then_high;
    bool high_next_ = false;
    bool loading_ = true;  // no divisor loaded yet
    uint8_t low_byte_ = 0;
    uint16_t divisor_ = 0;
    unsigned hertz_ = 0;
};

}  // namespace

std::unique_ptr<Speaker> make_speaker(std::unique_ptr<ToneSink> sink)
{
    return std::make_unique<PcSpeaker>(std::move(sink));
}

namespace {

// Puts off opening the device until a tone is really wanted, then stays with whichever sink that
// gave.
class OpenOnFirstTone final : public ToneSink {
public:
    OpenOnFirstTone(std::function<std::unique_ptr<ToneSink>()> open, std::unique_ptr<ToneSink> fallback)
        : open_(std::move(open)), fallback_(std::move(fallback))
    {
    }

    void tone(unsigned hertz) override
    {
        // A 0 before the first tone opens nothing, as there is nothing to silence yet.
        if (open_ && hertz != 0) {
            sink_ = open_();
            // Cleared whatever the outcome, so a failed opening is not tried again at every tone.
            open_ = nullptr;
            if (!sink_) {
                sink_ = std::move(fallback_);
            }
        }
        if (sink_) {
            sink_->tone(hertz);
        }
    }

private:
    std::function<std::unique_ptr<ToneSink>()> open_;
    std::unique_ptr<ToneSink> fallback_;
    std::unique_ptr<ToneSink> sink_;
};

bool is(const char* setting, const char* value) { return setting && strcasecmp(setting, value) == 0; }
// A variable that is present but empty counts as not set.
bool set(const char* value) { return value && *value; }

// The speaker device now, else the sound card at the first tone, else the
// fallback.
std::unique_ptr<ToneSink> machine_tone(std::unique_ptr<ToneSink> fallback)
{
    if (std::unique_ptr<ToneSink> device = find_evdev_tone()) {
        return device;
    }
    return open_on_first_tone([] { return open_alsa_tone("default"); }, std::move(fallback));
}

}  // namespace

std::unique_ptr<ToneSink> open_on_first_tone(std::function<std::unique_ptr<ToneSink>()> open,
                                             std::unique_ptr<ToneSink> fallback)
{
    return std::make_unique<OpenOnFirstTone>(std::move(open), std::move(fallback));
}

// An explicit setting wins over the signs of a remote session: "speaker" plays on the machine even
// over ssh. An unknown word counts as no setting.
SoundOutput sound_output(const char* sound_setting, const char* ssh_connection, const char* ssh_tty)
{
    if (is(sound_setting, "off")) {
        return SoundOutput::silent;
    }
    if (is(sound_setting, "speaker")) {
        return SoundOutput::machine;
    }
    if (is(sound_setting, "bell") || set(ssh_connection) || set(ssh_tty)) {
        return SoundOutput::bell;
    }
    return SoundOutput::machine_else_bell;
}

std::unique_ptr<Speaker> open_speaker(SoundOutput output, std::function<void()> ring_bell)
{
    // Moves ring_bell out through the reference, so it may be called only once; each case below
    // does so at most once.
    const auto bell = [&ring_bell] { return make_bell_tone(std::move(ring_bell), monotonic_ms); };
    switch (output) {
    case SoundOutput::silent:
        break;
    case SoundOutput::machine:
        return make_speaker(machine_tone(nullptr));
    case SoundOutput::bell:
        return make_speaker(bell());
    case SoundOutput::machine_else_bell:
        return make_speaker(machine_tone(bell()));
    }
    // Without a sink the speaker still keeps its port state, so the program reads back from port
    // 61h what it wrote.
    return make_speaker(nullptr);
}

}  // namespace host
