// The BIOS tick count: ticks since local midnight at 1193182/65536 a
// second, wrapping to 0 after 1800AFh.
#pragma once

#include <cstdint>

namespace host {

class BiosClock {
public:
    BiosClock();
    uint32_t ticks() const;
    // Sleeps until the tick count has moved on.
    void wait_tick() const;
};

}  // namespace host
