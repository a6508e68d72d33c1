#include "support/scripted_pc.h"

TEST_F(ScriptedScreen, Smoke) { EXPECT_EQ(video_info.adapter, ADAPTER_VGA_COLOR); }
