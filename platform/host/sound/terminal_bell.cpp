// The speaker as the terminal's bell: a remote user hears the chime at
// their own terminal, which a sound on this machine would never reach.
#include <optional>
#include <utility>

#include "platform/host/sound/tone_sink.h"

namespace host {

namespace {

class BellTone final : public ToneSink {
public:
    BellTone(std::function<void()> ring, std::function<int64_t()> now_ms)
        : ring_(std::move(ring)), now_ms_(std::move(now_ms))
    {
    }

    void tone(unsigned hertz) override
    {
        const int64_t now = now_ms_();
        if (hertz == 0) {
            if (sounding_) {
                quiet_since_ = now;
            }
            sounding_ = false;
            return;
        }
        if (!sounding_ && (!quiet_since_ || now - *quiet_since_ >= BELL_QUIET_MS)) {
            ring_();
        }
        sounding_ = true;
    }

private:
    std::function<void()> ring_;
    std::function<int64_t()> now_ms_;
    bool sounding_ = false;
    std::optional<int64_t> quiet_since_;  // none: nothing has sounded yet
};

}  // namespace

std::unique_ptr<ToneSink> make_bell_tone(std::function<void()> ring, std::function<int64_t()> now_ms)
{
    return std::make_unique<BellTone>(std::move(ring), std::move(now_ms));
}

}  // namespace host
