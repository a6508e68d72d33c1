// Test fixtures on the scripted PC. Each test gets a fresh PC (installed
// for the test's duration) and fresh layer state.
#pragma once

#include <gtest/gtest.h>

#include "platform/fake/fake_pc.h"
#include "screen/video.h"
#include "screen/window.h"

// A fresh scripted PC; vid_init not yet called, so a test can first set
// what the BIOS answers.
class ScriptedPc : public ::testing::Test {
protected:
    ScriptedPc()
    {
        video_info = VideoInfo{};
        window_system = WindowSystem{};
    }

    fake::FakePc pc;
};

// A scripted colour VGA, 80 x 25, with vid_init done.
class ScriptedScreen : public ScriptedPc {
protected:
    void SetUp() override { vid_init(); }
};
