// An installed copy of the program, started as a user would start it: it
// shows the main menu and ends with status 0 after Esc, printing into a
// capture file and with the chime off.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/pty_terminal.h"

inline void expect_starts_and_ends_with_esc(pty::Launch launch, const std::string& capture_file)
{
    launch.env["QUORVELLE_PRINTER"] = "file:" + capture_file;
    launch.env["QUORVELLE_SOUND"] = "off";
    pty::PtyTerminal term(launch);
    ASSERT_TRUE(term.wait_for_text("re-Initialize")) << term.describe_end() << "\n" << term.screen_text();
    term.send("\x1b");
    ASSERT_TRUE(term.wait_for_exit()) << term.describe_end();
    EXPECT_EQ(term.exit_status(), 0) << term.describe_end();
}
