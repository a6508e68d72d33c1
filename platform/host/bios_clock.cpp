#include "platform/host/bios_clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/pc.h"

namespace host {

namespace {

using std::chrono::microseconds;

constexpr int64_t TIMER_HZ = 1193182;
constexpr int64_t TIMER_COUNTS_PER_TICK = 65536;
constexpr int64_t MICROSECONDS_PER_SECOND = 1'000'000;
constexpr microseconds DAY = std::chrono::hours(24);

// The tick boundaries of one day, in microseconds after midnight: tick n
// begins at n * 65536 / 1193182 s.
int64_t raw_tick(microseconds in_day)
{
    return in_day.count() * TIMER_HZ / (TIMER_COUNTS_PER_TICK * MICROSECONDS_PER_SECOND);
}

microseconds tick_start(int64_t tick)
{
    int64_t scaled = tick * TIMER_COUNTS_PER_TICK * MICROSECONDS_PER_SECOND;
    return microseconds((scaled + TIMER_HZ - 1) / TIMER_HZ);
}

microseconds from_timespec(const timespec& time)
{
    return std::chrono::seconds(time.tv_sec) + microseconds(time.tv_nsec / 1000);
}

microseconds monotonic_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
    return from_timespec(now);
}

microseconds wall_time_of_day()
{
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) < 0) {
        return microseconds::zero();
    }
    tm local{};
    if (!localtime_r(&now.tv_sec, &local)) {
        return from_timespec(now) % DAY;  // no time zone to be had: UTC
    }
    return std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
           std::chrono::seconds(local.tm_sec) + microseconds(now.tv_nsec / 1000);
}

void sleep_until_monotonic(microseconds wake)
{
    timespec when{};
    when.tv_sec = static_cast<time_t>(wake.count() / MICROSECONDS_PER_SECOND);
    when.tv_nsec = static_cast<long>(wake.count() % MICROSECONDS_PER_SECOND * 1000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

}  // namespace

uint32_t bios_ticks_at(microseconds since_midnight)
{
    // As on the PC, the count that would reach 1800B0h goes to 0 instead,
    // a little before midnight itself.
    int64_t tick = raw_tick(since_midnight % DAY);
    return tick < pc::TICKS_PER_DAY ? static_cast<uint32_t>(tick) : 0;
}

BiosClock::BiosClock() : BiosClock(wall_time_of_day()) {}

BiosClock::BiosClock(microseconds since_midnight)
    : start_of_day_(since_midnight), start_monotonic_(monotonic_now())
{
}

microseconds BiosClock::now() const
{
    return start_of_day_ + (monotonic_now() - start_monotonic_);
}

uint32_t BiosClock::ticks() const
{
    return bios_ticks_at(now());
}

void BiosClock::wait_tick() const
{
    const uint32_t before = ticks();
    // Near midnight a boundary may leave the count as it was (the last
    // ticks of the day and the first read 0): wait for the next one.
    while (ticks() == before) {
        microseconds at = now();
        microseconds day_start = at - at % DAY;
        microseconds next = std::min(tick_start(raw_tick(at % DAY) + 1), DAY);
        sleep_until_monotonic(start_monotonic_ + (day_start + next - start_of_day_));
    }
}

}  // namespace host
