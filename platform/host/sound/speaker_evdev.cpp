// The PC speaker through the kernel's input device: an EV_SND/SND_TONE
// event starts a tone (value in hertz) or stops it (value 0).
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/host/process/owned_fd.h"
#include "platform/host/sound/tone_sink.h"

namespace host {

namespace {

constexpr const char* PC_SPEAKER_DEVICE = "/dev/input/by-path/platform-pcspkr-event-spkr";
constexpr const char* INPUT_DIRECTORY = "/dev/input";

class EvdevTone final : public ToneSink {
public:
    explicit EvdevTone(Fd fd) : fd_(std::move(fd)) {}

    // Members are destroyed after this body, so the stop event still finds fd_ open.
    ~EvdevTone() override { tone(0); }

    void tone(unsigned hertz) override
    {
        if (!fd_) {
            return;
        }
        input_event event{};
        event.type = EV_SND;
        event.code = SND_TONE;
        // The event's value is signed: a larger hertz would turn negative and is capped instead.
        event.value = static_cast<int>(std::min<unsigned>(hertz, INT_MAX));
        ssize_t written;
        do {
            written = ::write(fd_.get(), &event, sizeof event);
        } while (written < 0 && errno == EINTR);
        // A device that has gone stays silent for the rest of the run.
        if (written < 0 && errno != EAGAIN) {
            // EAGAIN loses only this event and keeps the device; after any other error the check
            // on entry makes later calls do nothing.
            fd_.reset();
        }
    }

private:
    Fd fd_;
};

Fd open_for_writing(const char* path)
{
    // O_NONBLOCK keeps a tone from stalling the caller, and O_CLOEXEC keeps the descriptor out of
    // programs executed later.
    return Fd(::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

bool takes_tones(int fd)
{
    // One bit per sound code, rounded up to whole bytes: SND_MAX is 7, so 7 / 8 + 1 gives one
    // byte.
    unsigned char sounds[SND_MAX / CHAR_BIT + 1] = {};
    if (::ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) < 0) {
        return false;
    }
    // SND_TONE is 2, so this reads bit 2 of byte 0.
    return (sounds[SND_TONE / CHAR_BIT] >> (SND_TONE % CHAR_BIT)) & 1;
}

// The first /dev/input/event* that takes tones and that this user may write.
Fd scan_input_devices()
{
    DIR* directory = ::opendir(INPUT_DIRECTORY);
    if (!directory) {
        return Fd{};
    }
    Fd found;
    while (const dirent* entry = ::readdir(directory)) {
        // Passes over the directory's other entries, such as mice or by-path. Names come in
        // directory order, so event10 may be tried before event2.
        if (std::strncmp(entry->d_name, "event", 5) != 0) {
            continue;
        }
        std::string path = std::string(INPUT_DIRECTORY) + "/" + entry->d_name;
        Fd fd = open_for_writing(path.c_str());
        if (fd && takes_tones(fd.get())) {
            // Leaves the loop rather than returning, so that closedir still runs.
            found = std::move(fd);
            break;
        }
    }
    ::closedir(directory);
    return found;
}

}  // namespace

std::unique_ptr<ToneSink> open_evdev_tone(const char* path)
{
    Fd fd = open_for_writing(path);
    if (!fd) {
        return nullptr;
    }
    return std::make_unique<EvdevTone>(std::move(fd));
}

std::unique_ptr<ToneSink> find_evdev_tone()
{
    // The known path is taken on a successful open alone, without takes_tones; the scan runs only
    // when that open fails.
    if (auto known = open_evdev_tone(PC_SPEAKER_DEVICE)) {
        return known;
    }
    Fd fd = scan_input_devices();
    if (!fd) {
        return nullptr;
    }
    return std::make_unique<EvdevTone>(std::move(fd));
}

}  // namespace host
