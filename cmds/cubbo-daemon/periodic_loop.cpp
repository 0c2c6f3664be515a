#include "cmds/cubbo-daemon/periodic_loop.h"

#include <thread>

namespace cubbo_daemon {

Clock::TimePoint SteadyClock::Now() {
    return std::chrono::steady_clock::now();
}

void SteadyClock::SleepUntil(TimePoint when) {
    std::this_thread::sleep_until(when);
}

void RunPeriodically(Clock& clock, std::chrono::milliseconds period,
                     const std::function<void()>& pass, const std::function<bool()>& keepGoing) {
    const Clock::TimePoint start = clock.Now();
    pass();
    // The timer starts with the loop; its ticks fall at start + k * period.
    Clock::TimePoint nextTick = start + period;
    while (keepGoing()) {
        Clock::TimePoint now = clock.Now();
        if (nextTick > now) {
            clock.SleepUntil(nextTick);
            now = clock.Now();
        }
        // Take the tick at nextTick (the one that waited, if the last pass was long). Ticks
        // between it and now found the one-slot queue full and were dropped; the next tick
        // delivered is the first on the beat after now.
        const auto elapsed = now - start;
        nextTick = start + period * (elapsed / period + 1);
        pass();
    }
}

}  // namespace cubbo_daemon
