#pragma once

// A loop that runs a pass at once and then on the beat of a periodic timer, the way the watcher
// polls. Time comes from a Clock so that tests can drive the beat without waiting.

#include <chrono>
#include <functional>

namespace cubbo_daemon {

class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint Now() = 0;
    // Returns at `when` or later.
    virtual void SleepUntil(TimePoint when) = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_until.
class SteadyClock : public Clock {
  public:
    TimePoint Now() override;
    void SleepUntil(TimePoint when) override;
};

// Runs `pass` once at once, then once per tick of a timer that ticks every `period` from the
// moment the first pass started. Passes never overlap. A tick that falls while a pass runs
// waits for it; further ticks during the same pass are dropped, so when a pass outlasts the
// period the next one starts at once and the following ones return to the timer's beat.
// Stops only when `keepGoing` returns false, checked after every pass.
void RunPeriodically(Clock& clock, std::chrono::milliseconds period,
                     const std::function<void()>& pass, const std::function<bool()>& keepGoing);

}  // namespace cubbo_daemon
