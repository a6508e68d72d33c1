// The BIOS tick count from the monotonic clock: the arithmetic, the wrap
// at midnight, and waiting for the next tick.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/host/bios_clock.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

constexpr uint32_t LAST_TICK = 0x1800AF;

TEST(BiosTicks, CountFromMidnightAt1193182Over65536ASecond)
{
    struct Case {
        microseconds since_midnight;
        uint32_t ticks;
    };
    const Case cases[] = {
        {0us, 0},
        {54'925us, 0},  // the first tick ends at 54925.4 us
        {54'926us, 1},
        {1s, 18},
        {1min, 1092},
        {1h, 65543},
        {12h, 786521},
        {86'399'798'107us, LAST_TICK},  // the last tick of the day begins
        {86'399'853'031us, LAST_TICK},
        {86'399'853'032us, 0},  // 1800B0h would be next: the count wraps
        {24h - 1us, 0},
        {24h, 0},
        {24h + 1s, 18},
        {48h + 1h, 65543},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::bios_ticks_at(c.since_midnight), c.ticks) << c.since_midnight.count() << " us";
    }
}

TEST(BiosClock, ReadsWithinTheDayAndNeverBackwards)
{
    host::BiosClock clock;
    uint32_t previous = clock.ticks();
    EXPECT_LE(previous, LAST_TICK);
    for (int read = 0; read < 1000; ++read) {
        uint32_t now = clock.ticks();
        EXPECT_LE(now, LAST_TICK);
        if (now < previous) {
            // Only midnight may turn the count back, and then to the start.
            EXPECT_GE(previous, LAST_TICK - 3);
            EXPECT_LE(now, 1u);
        }
        previous = now;
    }
}

TEST(BiosClock, WaitTickReturnsOnceTheCountHasMovedOn)
{
    host::BiosClock clock(12h);
    uint32_t before = clock.ticks();
    for (int wait = 0; wait < 3; ++wait) {
        clock.wait_tick();
        uint32_t after = clock.ticks();
        EXPECT_GT(after, before);
        EXPECT_LE(after, before + 2) << "a wait is about one tick";
        before = after;
    }
}

TEST(BiosClock, WaitsAcrossMidnightToTheStartOfTheCount)
{
    host::BiosClock clock(24h - 250ms);
    std::vector<uint32_t> seen{clock.ticks()};
    // From 1800AEh: 1800AFh, then 0 (before and after midnight), then 1.
    for (int wait = 0; wait < 10 && !(seen.back() >= 1 && seen.back() < seen.front()); ++wait) {
        clock.wait_tick();
        uint32_t now = clock.ticks();
        EXPECT_NE(now, seen.back()) << "wait " << wait;
        EXPECT_LE(now, LAST_TICK);
        seen.push_back(now);
    }
    int wraps = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
        if (seen[i] < seen[i - 1]) {
            ++wraps;
            EXPECT_EQ(seen[i], 0u);
            EXPECT_EQ(seen[i - 1], LAST_TICK);
        }
    }
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(seen.back(), 1u);
}

}  // namespace
