#include "cmds/cubbo-daemon/periodic_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace cubbo_daemon {
namespace {

using std::chrono::seconds;

// A clock that only moves when told: sleeping jumps to the wake-up time, and a pass advances it
// by its own duration.
class FakeClock : public Clock {
  public:
    TimePoint Now() override { return now; }
    void SleepUntil(TimePoint when) override {
        if (when > now) now = when;
    }
    TimePoint now{};
};

struct LoopCase {
    const char* name;
    std::vector<int> passDurations;   // seconds taken by pass 0, 1, 2, ...
    std::vector<int> wantPassStarts;  // seconds after the loop started
};

class PeriodicLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(PeriodicLoopTest, PassesStartOnTheBeat) {
    const LoopCase& c = GetParam();
    FakeClock clock;
    const auto start = clock.now;
    std::vector<int> starts;
    auto pass = [&] {
        const std::size_t i = starts.size();
        starts.push_back(
            static_cast<int>(std::chrono::duration_cast<seconds>(clock.now - start).count()));
        clock.now += seconds(c.passDurations[i]);
    };
    auto keepGoing = [&] { return starts.size() < c.passDurations.size(); };
    RunPeriodically(clock, seconds(10), pass, keepGoing);
    EXPECT_EQ(starts, c.wantPassStarts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodicLoopTest,
    ::testing::Values(
        // A pass at once, then one every 10 s.
        LoopCase{"quick", {1, 1, 1, 1}, {0, 10, 20, 30}},
        // A pass of 25 s: the tick at 20 waited and the one at 30 was dropped, so the next pass
        // starts at once (35) and the one after it is back on the beat (40).
        LoopCase{"one_long_pass", {1, 25, 1, 1}, {0, 10, 35, 40}},
        // A first pass longer than several periods: one waiting tick, then the beat.
        LoopCase{"long_first_pass", {34, 1, 1}, {0, 34, 40}},
        // A pass that ends exactly on a tick takes that tick at once.
        LoopCase{"ends_on_tick", {10, 2, 1}, {0, 10, 20}},
        // A pass that lasts until just before the next tick: no extra pass squeezed in.
        LoopCase{"nearly_a_period", {9, 9, 9}, {0, 10, 20}}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cubbo_daemon
