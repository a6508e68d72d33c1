// The PC speaker synthesised on the sound card: a square wave written by a
// thread of its own, so that the program never waits for the card.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <exception>
#include <thread>

#include "platform/host/sound/alsa_library.h"
#include "platform/host/process/signals.h"
#include "platform/host/sound/tone_sink.h"

namespace host {

namespace {

constexpr unsigned RATE = 48000;
// A short buffer, so that a tone stops soon after the program stops it.
constexpr unsigned LATENCY_US = 30000;
constexpr snd_pcm_uframes_t CHUNK_FRAMES = 240;
constexpr int16_t AMPLITUDE = 6000;
constexpr int WAIT_MS = 5;  // about one chunk, so that a stop is seen soon

// ALSA's own complaints would land on the program's screen.
void quiet(const char*, int, const char*, int, const char*, ...) {}

class AlsaTone final : public ToneSink {
public:
    AlsaTone(const AlsaLibrary& alsa, snd_pcm_t* pcm) : alsa_(alsa), pcm_(pcm), player_(start_player()) {}

    ~AlsaTone() override
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        player_.join();
        alsa_.pcm_drop(pcm_);
        alsa_.pcm_close(pcm_);
    }

    void tone(unsigned hertz) override
    {
        {
            std::lock_guard lock(mutex_);
            // Above half the sample rate a square wave cannot be drawn.
            hertz_ = hertz < RATE / 2 ? hertz : 0;
        }
        wake_.notify_one();
    }

private:
    // The tone to play next. Sleeps while there is none, and while the
    // wave written is further ahead of the clock than the card's buffer
    // (a device may take samples faster than it plays them). Nullopt: stop.
    std::optional<unsigned> next(unsigned playing)
    {
        std::unique_lock lock(mutex_);
        auto changed = [&] { return quit_ || hertz_ != playing; };
        if (playing == 0) {
            wake_.wait(lock, changed);
        } else if (auto ahead = written_ahead(); ahead > std::chrono::microseconds(LATENCY_US)) {
            wake_.wait_for(lock, ahead - std::chrono::microseconds(LATENCY_US), changed);
        }
        if (quit_) {
            return std::nullopt;
        }
        return hertz_;
    }

    // The player starts with every signal blocked, so that the signals
    // meant for the program's own thread never land on it.
    std::thread start_player()
    {
        const SignalsHeld held;
        return std::thread([this] { play(); });
    }

    void play()
    {
        unsigned playing = 0;
        while (std::optional<unsigned> wanted = next(playing)) {
            if (*wanted != playing) {
                if (*wanted == 0) {
                    // Silence at once: what is still buffered is dropped.
                    alsa_.pcm_drop(pcm_);
                    alsa_.pcm_prepare(pcm_);
                }
                playing = *wanted;
                phase_ = 0;
                frames_written_ = 0;
                tone_started_ = std::chrono::steady_clock::now();
            }
            if (playing != 0 && !feed(playing)) {
                return;  // the card has gone; silent from now on
            }
        }
    }

    std::chrono::microseconds written_ahead() const
    {
        auto written = std::chrono::microseconds(frames_written_ * 1'000'000 / RATE);
        auto elapsed = std::chrono::steady_clock::now() - tone_started_;
        return written - std::chrono::duration_cast<std::chrono::microseconds>(elapsed);
    }

    // Writes a chunk of the wave when the card has room, else waits a
    // little for room. False when the card cannot go on.
    bool feed(unsigned hertz)
    {
        snd_pcm_sframes_t room = alsa_.pcm_avail_update(pcm_);
        if (room < 0) {
            return alsa_.pcm_recover(pcm_, static_cast<int>(room), 1) == 0;
        }
        if (static_cast<snd_pcm_uframes_t>(room) < CHUNK_FRAMES) {
            int waited = alsa_.pcm_wait(pcm_, WAIT_MS);
            return waited >= 0 || alsa_.pcm_recover(pcm_, waited, 1) == 0;
        }
        for (int16_t& sample : chunk_) {
            sample = phase_ < RATE / 2 ? AMPLITUDE : static_cast<int16_t>(-AMPLITUDE);
            phase_ = (phase_ + hertz) % RATE;
        }
        snd_pcm_sframes_t written = alsa_.pcm_writei(pcm_, chunk_.data(), CHUNK_FRAMES);
        if (written > 0) {
            frames_written_ += static_cast<uint64_t>(written);
        }
        return written >= 0 || written == -EAGAIN || alsa_.pcm_recover(pcm_, static_cast<int>(written), 1) == 0;
    }

    const AlsaLibrary& alsa_;
    snd_pcm_t* pcm_;
    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned hertz_ = 0;
    bool quit_ = false;
    // The player thread's own.
    unsigned phase_ = 0;  // position in the wave's period, in RATE units
    uint64_t frames_written_ = 0;
    std::chrono::steady_clock::time_point tone_started_;
    std::array<int16_t, CHUNK_FRAMES> chunk_{};
    std::thread player_;  // last: starts once everything above is set up
};

}  // namespace

std::unique_ptr<ToneSink> open_alsa_tone(const char* pcm_name)
{
    const AlsaLibrary* alsa = alsa_library();
    if (!alsa) {
        return nullptr;
    }
    alsa->lib_error_set_handler(quiet);
    snd_pcm_t* pcm = nullptr;
    if (alsa->pcm_open(&pcm, pcm_name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        return nullptr;
    }
    constexpr unsigned MONO = 1;
    constexpr int RESAMPLE = 1;
    if (alsa->pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, MONO, RATE, RESAMPLE,
                             LATENCY_US) < 0) {
        alsa->pcm_close(pcm);
        return nullptr;
    }
    try {
        return std::make_unique<AlsaTone>(*alsa, pcm);
    } catch (const std::exception&) {  // no thread or no memory: silent
        alsa->pcm_close(pcm);
        return nullptr;
    }
}

}  // namespace host
