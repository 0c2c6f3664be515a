#pragma once

// The window's updates as jobs: each press queues an update of the pressed working copy (named
// by its path, never by a row position, which changes when folders come and go). Updates of
// different working copies run side by side, at most kMaxRunning at once, so a server that is
// slow or stalled holds up only its own working copies; a working copy never has two jobs: a
// press while its update waits or runs is ignored.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cmds/cubbo-daemon/asset_activity.h"
#include "cmds/cubbo-daemon/update_action.h"
#include "cmds/cubbo-daemon/worker_pool.h"

namespace cubbo_daemon {

class UpdateJobs {
  public:
    static constexpr std::size_t kMaxRunning = 3;

    // The update itself (RunUpdateAction in the daemon).
    using Job = std::function<cornice::Result<UpdateOutcome>(
        const std::string& path, const services::repository::ProgressFunc& progress)>;
    // How a job ended.
    struct Ending {
        std::optional<AssetProblem> failure;                    // none when it succeeded
        std::vector<services::repository::SavedVersion> saved;  // local versions saved aside
    };
    // Called on the job's thread once the job has ended and its activity was updated.
    using Finished = std::function<void(const std::string& path, const Ending& ending)>;

    UpdateJobs(AssetActivities& activities, Job job, Finished finished,
               std::size_t maxRunning = kMaxRunning);
    // Waits for the jobs already queued.
    ~UpdateJobs() = default;

    // Queues an update of the working copy at path. Returns false, doing nothing, when an
    // activity (an update or a clone) is already waiting or running there.
    bool Start(const std::string& path);

    // The short phrase of an update that failed for no cause the user can act on.
    static constexpr const char* kUpdateFailed = "update failed";

  private:
    void run(const std::string& path);

    AssetActivities& activities_;
    Job job_;
    Finished finished_;
    WorkerPool pool_;  // last: its threads stop before the fields they use go
};

}  // namespace cubbo_daemon
