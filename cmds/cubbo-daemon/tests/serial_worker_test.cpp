#include "cmds/cubbo-daemon/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace cubbo_daemon {
namespace {

TEST(SerialWorkerTest, RunsJobsOneAfterAnotherInPostingOrderOffTheCallingThread) {
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> firstMayFinish;
    std::shared_future<void> gate = firstMayFinish.get_future().share();
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> ranOnCaller{false};
    {
        SerialWorker worker;
        for (int i = 0; i < 5; ++i) {
            worker.Post([&, i] {
                if (running.fetch_add(1) != 0) overlapped = true;
                if (std::this_thread::get_id() == caller) ranOnCaller = true;
                if (i == 0) gate.wait();  // the first job waits, like a sign-in in the browser
                {
                    std::lock_guard lock(mu);
                    order.push_back(i);
                }
                running.fetch_sub(1);
            });
        }
        // Posting returned although the first job is still waiting.
        {
            std::lock_guard lock(mu);
            EXPECT_TRUE(order.empty());
        }
        firstMayFinish.set_value();
    }  // the destructor runs what was queued
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(ranOnCaller);
}

}  // namespace
}  // namespace cubbo_daemon
