// The PC speaker ports: which tones the port writes sound, where they
// sound (the speaker's input device, the sound card, the terminal's bell),
// and what goes to the speaker's input device.
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/host/sound/speaker.h"
#include "platform/host/sound/tone_sink.h"

namespace {

using Tones = std::vector<unsigned>;
using PortWrites = std::vector<std::pair<uint16_t, uint8_t>>;

// Stands in for a sound device: each call appends its frequency to the test's own list, with 0
// meaning silence, so a test can compare the exact sequence of starts and stops.
class RecordingSink final : public host::ToneSink {
public:
    explicit RecordingSink(Tones& tones) : tones_(tones) {}
    void tone(unsigned hertz) override { tones_.push_back(hertz); }

private:
    // Held by reference because the speaker takes ownership of the sink. The list must outlive the
    // speaker, whose destruction can still append a 0, so the tests declare the list first.
    Tones& tones_;
};

// The program's tone: command, divisor low and high, then port 61h with
// the gate and data bits set and put back, a tick later on the clock
// where there is one.
void play_tone(host::Speaker& speaker, uint16_t divisor, int64_t* now_ms = nullptr)
{
    speaker.port_out(0x43, 0xB6);
    speaker.port_out(0x42, static_cast<uint8_t>(divisor & 0xFF));
    speaker.port_out(0x42, static_cast<uint8_t>(divisor >> 8));
    uint8_t before = speaker.port_in(0x61);
    speaker.port_out(0x61, before | 3);
    if (now_ms) {
        *now_ms += host::BELL_QUIET_MS;
    }
    speaker.port_out(0x61, before);
}

constexpr uint16_t CHIME[] = {700, 650, 600, 550, 500};
// Each frequency is the timer's 1193182 Hz input clock divided by the divisor, fraction dropped:
// 1193182 / 700 = 1704.5 gives 1704. The 0 after each one comes from port 61h being put back.
const Tones CHIME_TONES = {1704, 0, 1835, 0, 1988, 0, 2169, 0, 2386, 0};

TEST(Speaker, ChimeSoundsItsFiveRisingTones)
{
    Tones tones;
    auto speaker = host::make_speaker(std::make_unique<RecordingSink>(tones));
    for (uint16_t divisor : CHIME) {
        play_tone(*speaker, divisor);
    }
    EXPECT_EQ(tones, CHIME_TONES);
    EXPECT_EQ(speaker->port_in(0x61), 0x30) << "port 61h as it was before the chime";
}

TEST(Speaker, SoundsOnlyWithGateAndDataOnAndAWholeDivisor)
{
    struct Case {
        const char* name;
        PortWrites writes;
        Tones tones;
    };
    // Divisor bytes BCh, 02h make 700 (1704 Hz) and 8Ah, 02h make 650 (1835 Hz). With one-byte
    // access the other byte counts as zero: FAh alone is 250 (4772 Hz), and 01h as the high byte
    // is 256 (4660 Hz). Divisor 0 gives 1193182 / 65536, so 18 Hz.
    const Case cases[] = {
        {"gate only", {{0x43, 0xB6}, {0x42, 0xBC}, {0x42, 0x02}, {0x61, 0x31}}, {}},
        {"data only", {{0x43, 0xB6}, {0x42, 0xBC}, {0x42, 0x02}, {0x61, 0x32}}, {}},
        {"no divisor loaded yet", {{0x61, 0x33}}, {}},
        {"low byte only loaded", {{0x43, 0xB6}, {0x42, 0xBC}, {0x61, 0x33}}, {}},
        {"divisor loaded while sounding",
         {{0x43, 0xB6}, {0x42, 0xBC}, {0x61, 0x33}, {0x42, 0x02}},
         {1704}},
        {"new divisor while sounding: silent until its high byte",
         {{0x43, 0xB6}, {0x42, 0xBC}, {0x42, 0x02}, {0x61, 0x33}, {0x43, 0xB6}, {0x42, 0x8A}, {0x42, 0x02}},
         {1704, 0, 1835}},
        {"low byte access only (96h)", {{0x43, 0x96}, {0x42, 0xFA}, {0x61, 0x33}}, {4772}},
        {"high byte access only (A6h)", {{0x43, 0xA6}, {0x42, 0x01}, {0x61, 0x33}}, {4660}},
        {"divisor 0 counts 65536", {{0x43, 0xB6}, {0x42, 0x00}, {0x42, 0x00}, {0x61, 0x33}}, {18}},
        {"other counters' commands leave channel 2 alone",
         {{0x43, 0xB6}, {0x42, 0xBC}, {0x42, 0x02}, {0x61, 0x33}, {0x43, 0x36}, {0x43, 0x76}},
         {1704}},
        {"other bits of port 61h do not matter",
         {{0x43, 0xB6}, {0x42, 0xBC}, {0x42, 0x02}, {0x61, 0xF3}, {0x61, 0x03}, {0x61, 0xF0}},
         {1704, 0}},
    };
    for (const Case& c : cases) {
        Tones tones;
        // A fresh speaker for each case, so no divisor or port 61h value carries over from the one
        // before.
        auto speaker = host::make_speaker(std::make_unique<RecordingSink>(tones));
        for (auto [port, value] : c.writes) {
            speaker->port_out(port, value);
        }
        // Compared while the speaker still exists, so the 0 sent when a sounding speaker is
        // destroyed is not in the expected lists.
        EXPECT_EQ(tones, c.tones) << c.name;
    }
}

TEST(Speaker, StopsItsToneWhenItGoes)
{
    // Declared outside the inner block, so the list can be read after the speaker is gone. F4h,
    // 01h is divisor 500, hence 2386, and port 61h is never put back: the final 0 can come only
    // from the destruction.
    Tones tones;
    {
        auto speaker = host::make_speaker(std::make_unique<RecordingSink>(tones));
        speaker->port_out(0x43, 0xB6);
        speaker->port_out(0x42, 0xF4);
        speaker->port_out(0x42, 0x01);
        speaker->port_out(0x61, 0x33);
    }
    EXPECT_EQ(tones, (Tones{2386, 0}));
}

TEST(Speaker, Port61hReadsBackWhatWasLastWritten)
{
    // Silenced, and with whatever this machine has (often nothing): the
    // ports behave the same, and a missing sound device is no error.
    std::unique_ptr<host::Speaker> speakers[] = {host::open_speaker(host::SoundOutput::silent, [] {}),
                                                 host::open_speaker(host::SoundOutput::machine, [] {}),
                                                 host::open_speaker(host::SoundOutput::machine_else_bell, [] {}),
                                                 host::open_speaker(host::SoundOutput::bell, [] {})};
    for (auto& speaker : speakers) {
        ASSERT_TRUE(speaker);
        EXPECT_EQ(speaker->port_in(0x61), 0x30);
        for (uint8_t value : {0x33, 0x31, 0x00, 0xFC}) {
            speaker->port_out(0x61, value);
            EXPECT_EQ(speaker->port_in(0x61), value);
        }
    }
}

TEST(SoundOutput, FromTheSettingAndTheSession)
{
    using host::SoundOutput;
    struct Case {
        const char* setting;
        const char* ssh_connection;
        const char* ssh_tty;
        SoundOutput output;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, SoundOutput::machine_else_bell},
        {"", "", "", SoundOutput::machine_else_bell},
        {"loud", nullptr, nullptr, SoundOutput::machine_else_bell},
        {nullptr, "192.0.2.7 50000 192.0.2.1 22", nullptr, SoundOutput::bell},
        {nullptr, nullptr, "/dev/pts/3", SoundOutput::bell},
        {"bell", nullptr, nullptr, SoundOutput::bell},
        {"BELL", nullptr, nullptr, SoundOutput::bell},
        {"speaker", "192.0.2.7 50000 192.0.2.1 22", "/dev/pts/3", SoundOutput::machine},
        {"Speaker", nullptr, nullptr, SoundOutput::machine},
        {"off", "192.0.2.7 50000 192.0.2.1 22", nullptr, SoundOutput::silent},
        {"OFF", nullptr, nullptr, SoundOutput::silent},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::sound_output(c.setting, c.ssh_connection, c.ssh_tty), c.output)
            << (c.setting ? c.setting : "(unset)") << ", " << (c.ssh_connection ? c.ssh_connection : "(unset)")
            << ", " << (c.ssh_tty ? c.ssh_tty : "(unset)");
    }
}

// The chime as the program plays it, one tick a tone, on a clock of our
// own.
void play_chime(host::Speaker& speaker, int64_t& now_ms)
{
    for (uint16_t divisor : CHIME) {
        play_tone(speaker, divisor, &now_ms);
    }
}

// The terminal's bell rings once for the chime's five tones, and once for
// each chime that follows a tick of silence or more; chimes closer than
// that are one sound, as a terminal would ring them.
TEST(TerminalBell, RingsOncePerChime)
{
    struct Case {
        int64_t quiet_ms;
        int rings;
    };
    for (const Case c : {Case{0, 1}, Case{host::BELL_QUIET_MS - 1, 1}, Case{host::BELL_QUIET_MS, 2}, Case{2000, 2}}) {
        int rings = 0;
        int64_t now = 1000;
        auto speaker = host::make_speaker(host::make_bell_tone([&rings] { ++rings; }, [&now] { return now; }));
        play_chime(*speaker, now);
        EXPECT_EQ(rings, 1) << "the first chime";
        now += c.quiet_ms;
        play_chime(*speaker, now);
        EXPECT_EQ(rings, c.rings) << "a second chime after " << c.quiet_ms << " ms";
        speaker.reset();
        EXPECT_EQ(rings, c.rings) << "silencing rings nothing";
    }
}

// The sound card is opened at the first tone, not before; where it cannot
// be, the fallback (the terminal's bell) sounds instead for the rest of
// the run, and the card is not asked again.
TEST(SpeakerSinks, TheSinkOpenedAtTheFirstToneOrElseTheFallback)
{
    for (const bool opens : {true, false}) {
        Tones opened;
        Tones fallback;
        int opens_asked = 0;
        auto sink = host::open_on_first_tone(
            [&]() -> std::unique_ptr<host::ToneSink> {
                ++opens_asked;
                return opens ? std::make_unique<RecordingSink>(opened) : nullptr;
            },
            std::make_unique<RecordingSink>(fallback));
        auto speaker = host::make_speaker(std::move(sink));
        speaker->port_out(0x61, 0x30);
        EXPECT_EQ(opens_asked, 0) << "nothing sounded yet";
        for (uint16_t divisor : CHIME) {
            play_tone(*speaker, divisor);
        }
        EXPECT_EQ(opens_asked, 1);
        EXPECT_EQ(opens ? opened : fallback, CHIME_TONES) << (opens ? "the card" : "the fallback");
        EXPECT_EQ(opens ? fallback : opened, Tones{});
    }
}

// Puts an ordinary scratch file in place of the input device, so the events written to it can be
// read back as raw records.
class SpeakerDevice : public ::testing::Test {
protected:
    SpeakerDevice()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvelle-speaker-XXXXXX").string();
        // mkstemp fills in the X characters in place, so the path is copied only after the call.
        int fd = mkstemp(pattern.data());
        if (fd < 0) {
            throw std::runtime_error("no scratch file");
        }
        ::close(fd);
        path_ = pattern;
    }
    ~SpeakerDevice() override { std::remove(path_.c_str()); }

    // The events written so far.
    std::vector<input_event> events() const
    {
        std::vector<input_event> found;
        FILE* file = std::fopen(path_.c_str(), "rb");
        if (!file) {
            return found;
        }
        input_event event;
        // Only whole records count; a partial one at the end of the file stops the loop.
        while (std::fread(&event, sizeof event, 1, file) == 1) {
            found.push_back(event);
        }
        std::fclose(file);
        return found;
    }

    std::string path_;
};

TEST_F(SpeakerDevice, ChimeGoesToTheInputDeviceAsToneEvents)
{
    auto sink = host::open_evdev_tone(path_.c_str());
    ASSERT_TRUE(sink);
    {
        // The inner block destroys the speaker and the sink it owns before the file is read, so
        // the closing silence is included.
        auto speaker = host::make_speaker(std::move(sink));
        for (uint16_t divisor : CHIME) {
            play_tone(*speaker, divisor);
        }
    }
    Tones values;
    for (const input_event& event : events()) {
        // Checked for every record, so an event of another type, such as a sync, would fail the
        // test.
        EXPECT_EQ(event.type, EV_SND);
        EXPECT_EQ(event.code, SND_TONE);
        values.push_back(static_cast<unsigned>(event.value));
    }
    // The device is silenced once more as the sink goes.
    Tones expected = CHIME_TONES;
    expected.push_back(0);
    EXPECT_EQ(values, expected);
}

TEST(SpeakerSinks, MissingDevicesGiveNoSink)
{
    EXPECT_FALSE(host::open_evdev_tone("/no/such/input/event0"));
    EXPECT_FALSE(host::open_alsa_tone("quorvelle-no-such-pcm"));
}

TEST(SpeakerSinks, SoundCardToneStartsAndStopsWithoutHolding)
{
    // ALSA's null device takes samples like a card and plays nothing.
    auto sink = host::open_alsa_tone("null");
    ASSERT_TRUE(sink) << "the ALSA null device is part of every ALSA installation";
    for (unsigned hertz : CHIME_TONES) {
        sink->tone(hertz);
    }
    // These tones follow one another with no 0 between them, and the sink is destroyed with the
    // last still on. Nothing is compared: the test passes if every call and the destruction
    // return.
    sink->tone(1704);
    sink->tone(100000);
    sink->tone(2386);
}

}  // namespace
