// What the chime writes to the timer and speaker ports.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/fake/fake_pc.h"

// The five tones, with port 61h at its start-up value of 30h.
inline std::vector<fake::PortWrite> chime_writes()
{
    std::vector<fake::PortWrite> writes;
    for (const uint16_t divisor : {700, 650, 600, 550, 500}) {
        writes.insert(writes.end(), {{0x43, 0xB6},
                                     {0x42, static_cast<uint8_t>(divisor & 0xFF)},
                                     {0x42, static_cast<uint8_t>(divisor >> 8)},
                                     {0x61, 0x33},
                                     {0x61, 0x30}});
    }
    return writes;
}
