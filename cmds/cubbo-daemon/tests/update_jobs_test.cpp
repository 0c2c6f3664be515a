// The window's update jobs without a GUI: one job per working copy at a time, different working
// copies side by side up to the bound, and each folder's activity as the rows read it.

#include "cmds/cubbo-daemon/update_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "cornice/core/http_client.h"

namespace cubbo_daemon {
namespace {

using namespace std::chrono_literals;
using Phase = AssetActivity::Phase;

// Jobs that wait until the test lets each of them end, with success or an error.
class HeldJobs {
  public:
    cornice::Result<UpdateOutcome> Run(const std::string& path,
                                       const services::repository::ProgressFunc& progress) {
        std::unique_lock lock(mu_);
        running_.insert(path);
        ++started_[path];
        cv_.notify_all();
        progress({.filesDone = 1, .filesTotal = 3, .bytesDone = 10});
        cv_.wait(lock, [&] { return endings_.count(path) != 0; });
        std::optional<cornice::Error> ending = endings_[path];
        endings_.erase(path);
        running_.erase(path);
        cv_.notify_all();
        if (ending) return *ending;
        return UpdateOutcome{"r2"};
    }
    void End(const std::string& path, std::optional<cornice::Error> error = std::nullopt) {
        std::lock_guard lock(mu_);
        endings_[path] = std::move(error);
        cv_.notify_all();
    }
    bool WaitRunning(const std::set<std::string>& want) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 10s, [&] { return running_ == want; });
    }
    int Started(const std::string& path) {
        std::lock_guard lock(mu_);
        return started_[path];
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::string> running_;
    std::map<std::string, int> started_;
    std::map<std::string, std::optional<cornice::Error>> endings_;
};

TEST(UpdateJobsTest, OneJobPerFolderAndDifferentFoldersSideBySideUpToTheBound) {
    AssetActivities activities;
    HeldJobs held;
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::optional<AssetProblem>> finished;
    {
        UpdateJobs jobs(
            activities,
            [&](const std::string& path, const services::repository::ProgressFunc& progress) {
                return held.Run(path, progress);
            },
            [&](const std::string& path, const UpdateJobs::Ending& ending) {
                std::lock_guard lock(mu);
                finished[path] = ending.failure;
                cv.notify_all();
            },
            2);
        const auto waitFinished = [&](const std::string& path) {
            std::unique_lock lock(mu);
            return cv.wait_for(lock, 10s, [&] { return finished.count(path) != 0; });
        };

        EXPECT_TRUE(jobs.Start("/a/Alpha"));
        EXPECT_TRUE(jobs.Start("/a/Beta"));
        EXPECT_TRUE(jobs.Start("/a/Chest"));
        ASSERT_TRUE(held.WaitRunning({"/a/Alpha", "/a/Beta"}));  // the bound: Chest waits
        EXPECT_EQ(activities.Of("/a/Chest")->phase, Phase::Waiting);
        EXPECT_EQ(activities.Of("/a/Alpha")->phase, Phase::Running);
        EXPECT_EQ(activities.Of("/a/Alpha")->progress.bytesDone, 10);
        // A second press on a folder whose update waits or runs is ignored.
        EXPECT_FALSE(jobs.Start("/a/Alpha"));
        EXPECT_FALSE(jobs.Start("/a/Chest"));
        // A folder a web page's clone is busy with is left alone too.
        ASSERT_TRUE(activities.Begin("/a/Drum", AssetActivity::Kind::Clone));
        EXPECT_FALSE(jobs.Start("/a/Drum"));

        // Alpha stays stuck; Beta fails and Chest takes its thread, then succeeds.
        held.End("/a/Beta",
                 cornice::Error("http: POST x: refused", cornice::http::kErrUnreachable));
        ASSERT_TRUE(held.WaitRunning({"/a/Alpha", "/a/Chest"}));
        ASSERT_TRUE(waitFinished("/a/Beta"));
        EXPECT_EQ(finished["/a/Beta"],
                  (AssetProblem{"server unreachable", "http: POST x: refused"}));
        EXPECT_EQ(activities.Of("/a/Beta")->phase, Phase::Failed);
        held.End("/a/Chest");
        ASSERT_TRUE(waitFinished("/a/Chest"));
        EXPECT_EQ(finished["/a/Chest"], std::nullopt);
        EXPECT_FALSE(activities.Of("/a/Chest"));  // a success leaves nothing behind

        // A failed folder can be pressed again: its problem goes while it runs.
        EXPECT_TRUE(jobs.Start("/a/Beta"));
        ASSERT_TRUE(held.WaitRunning({"/a/Alpha", "/a/Beta"}));
        EXPECT_FALSE(activities.Of("/a/Beta")->problem);
        held.End("/a/Beta");
        held.End("/a/Alpha");
    }  // waits for the jobs
    EXPECT_EQ(held.Started("/a/Alpha"), 1);
    EXPECT_EQ(held.Started("/a/Beta"), 2);
    EXPECT_EQ(held.Started("/a/Chest"), 1);
    EXPECT_FALSE(activities.Of("/a/Alpha"));
}

}  // namespace
}  // namespace cubbo_daemon
