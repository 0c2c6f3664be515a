#pragma once

// What the daemon is doing to each working copy: an update from the window or a clone asked for
// by a web page, waiting or running with its progress, or the problem its last update ended
// with. The window reads it to draw each row's progress and errors; the update jobs and the
// clone action write it. Keyed by the working copy's path, so a row always shows the activity
// of its own folder whatever its position.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "cmds/cubbo-daemon/asset_problem.h"
#include "services/repository/transfer_progress.h"

namespace cubbo_daemon {

struct AssetActivity {
    enum class Kind { Update, Clone };
    enum class Phase { Waiting, Running, Failed };

    Kind kind = Kind::Update;
    Phase phase = Phase::Waiting;
    services::repository::TransferProgress progress;
    std::optional<AssetProblem> problem;  // set when Failed

    // Waiting or running: another activity on the same folder must not start.
    bool Busy() const { return phase != Phase::Failed; }
};

// Thread-safe. OnChanged is called after every change (progress included) on the thread that
// made it, without the lock held; it is set once before any activity starts.
class AssetActivities {
  public:
    std::function<void()> OnChanged;

    // Starts an activity (waiting) on the folder at path. Returns false, changing nothing, when
    // one is already waiting or running there. A failure kept from before is forgotten.
    bool Begin(const std::string& path, AssetActivity::Kind kind);
    void SetRunning(const std::string& path);
    void SetProgress(const std::string& path, const services::repository::TransferProgress& done);
    // Ends the activity: forgotten when it succeeded (no failure), kept with its problem
    // otherwise, until the next Begin on the same folder.
    void End(const std::string& path, std::optional<AssetProblem> failure);

    // A copy of the folder's activity, if it has one.
    std::optional<AssetActivity> Of(const std::string& path) const;

  private:
    // Applies `change` to the folder's activity, if it has one, then reports the change.
    void update(const std::string& path, const std::function<void(AssetActivity&)>& change);
    void changed() const;

    mutable std::mutex mu_;
    std::map<std::string, AssetActivity> activities_;
};

}  // namespace cubbo_daemon
