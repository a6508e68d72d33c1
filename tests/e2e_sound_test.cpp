// The built program's chime in a pseudo-terminal: where the user's own
// terminal is the place to hear it (a remote session, or asked for), each
// chime rings the terminal's bell once, in the program's output with the
// screen; where the machine's speaker is asked for, or silence, no bell.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/e2e_program.h"

namespace {

using namespace e2e;

constexpr const char* SSH_CONNECTION = "192.0.2.7 50022 192.0.2.1 22";

struct SoundCase {
    Env env;
    int bells_per_chime;
    const char* what;
};

const SoundCase SOUND_CASES[] = {
    {{{"QUORVELLE_SOUND", "bell"}, {"SSH_CONNECTION", std::nullopt}, {"SSH_TTY", std::nullopt}}, 1, "asked for"},
    {{{"QUORVELLE_SOUND", std::nullopt}, {"SSH_CONNECTION", SSH_CONNECTION}, {"SSH_TTY", std::nullopt}},
     1,
     "a remote session (SSH_CONNECTION)"},
    {{{"QUORVELLE_SOUND", std::nullopt}, {"SSH_CONNECTION", std::nullopt}, {"SSH_TTY", "/dev/pts/9"}},
     1,
     "a remote session (SSH_TTY)"},
    {{{"QUORVELLE_SOUND", "speaker"}, {"SSH_CONNECTION", SSH_CONNECTION}, {"SSH_TTY", "/dev/pts/9"}},
     0,
     "the machine's speaker asked for"},
    {{{"QUORVELLE_SOUND", "off"}, {"SSH_CONNECTION", SSH_CONNECTION}}, 0, "silenced"},
};

// Two colours, each chosen from a freshly opened colour menu: the chime
// of each is over before the menu closes, so every bell it rang is in the
// output once the menu has gone.
TEST_F(Quorvelle, EachChimeRingsTheTerminalsBellOnceWhereTheUserHearsIt)
{
    for (const SoundCase& c : SOUND_CASES) {
        SCOPED_TRACE(c.what);
        start_at_main_screen(c.env);
        press("C", "Color Menu");
        term->send("R");
        expect_printed({0x1B, 0x72, 0x01});
        escape_until([&] { return !term->screen_contains("Color Menu"); });
        EXPECT_EQ(term->bells(), c.bells_per_chime);
        press("C", "Color Menu");
        term->send("B");
        expect_printed({0x1B, 0x72, 0x01, 0x1B, 0x72, 0x02});
        escape_until([&] { return !term->screen_contains("Color Menu"); });
        EXPECT_EQ(term->bells(), 2 * c.bells_per_chime);
        escape_until([&] { return term->exited(); });
        expect_exit_status(0);
        term.reset();
        std::filesystem::remove(capture_path());
    }
}

}  // namespace
