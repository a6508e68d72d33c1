// The BIOS tick count: ticks since local midnight at 1193182/65536 a
// second, wrapping to 0 after 1800AFh.
#pragma once

#include <chrono>
#include <cstdint>

namespace host {

class BiosClock {
public:
    // Starts at the wall clock's time of day.
    BiosClock();
    // Starts at the given time of day.
    explicit BiosClock(std::chrono::microseconds since_midnight);
    uint32_t ticks() const;
    // Sleeps until the tick count has moved on.
    void wait_tick() const;

private:
    // The time of day now, counted on from the start's midnight (so past
    // one day after a midnight has gone by).
    std::chrono::microseconds now() const;

    std::chrono::microseconds start_of_day_;
    std::chrono::microseconds start_monotonic_;
};

// The tick count at a time since midnight; a time past one day counts from
// the next midnight.
uint32_t bios_ticks_at(std::chrono::microseconds since_midnight);

}  // namespace host
