// Screen contents that show misplaced or missing cells, for tests of the
// window layer on the scripted PC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/scripted_pc.h"

// Gives every cell of the store, the invisible row included, a character
// and an attribute of its own (some of them blinking), so that a cell put
// back in the wrong place, or not put back, shows in a comparison.
inline void fill_with_pattern(fake::FakePc& pc)
{
    const auto store = pc.screen.store();
    for (std::size_t at = 0; at + 1 < store.size(); at += 2) {
        const std::size_t cell = at / 2;
        store[at] = static_cast<uint8_t>('!' + cell % 91);
        store[at + 1] = static_cast<uint8_t>(cell * 37 + cell / 80);
    }
}

// A colour VGA, 80 x 25, with vid_init done and the store patterned.
class PatternedScreen : public ScriptedScreen {
protected:
    void SetUp() override
    {
        ScriptedScreen::SetUp();
        fill_with_pattern(pc);
    }
};
