/*
 * Keeps a map from folder path to activity under one mutex, taking an entry from Begin through
 * running and progress to End. Writers change the map in an inner block and report after it
 * closes, because a listener that calls Of on the same thread would otherwise lock the mutex
 * twice. Calls for a path without an entry change nothing and report nothing.
 */
#include "cmds/cubbo-daemon/asset_activity.h"

#include <utility>

namespace cubbo_daemon {

bool AssetActivities::Begin(const std::string& path, AssetActivity::Kind kind) {
    {
        std::lock_guard lock(mu_);
        auto it = activities_.find(path);
        if (it != activities_.end() && it->second.Busy()) return false;
        // A fresh value replaces a failed entry whole, so its old problem and progress do not
        // carry over.
        activities_[path] = AssetActivity{.kind = kind};
    }
    changed();
    return true;
}

void AssetActivities::SetRunning(const std::string& path) {
    update(path, [](AssetActivity& a) { a.phase = AssetActivity::Phase::Running; });
}

void AssetActivities::SetProgress(const std::string& path,
                                  const services::repository::TransferProgress& done) {
    update(path, [&done](AssetActivity& a) { a.progress = done; });
}

void AssetActivities::End(const std::string& path, std::optional<AssetProblem> failure) {
    {
        std::lock_guard lock(mu_);
        auto it = activities_.find(path);
        if (it == activities_.end()) return;
        if (!failure) {
            activities_.erase(it);
        } else {
            it->second.phase = AssetActivity::Phase::Failed;
            it->second.problem = std::move(failure);
        }
    }
    changed();
}

std::optional<AssetActivity> AssetActivities::Of(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = activities_.find(path);
    if (it == activities_.end()) return std::nullopt;
    return it->second;
}

void AssetActivities::update(const std::string& path,
                             const std::function<void(AssetActivity&)>& change) {
    {
        std::lock_guard lock(mu_);
        auto it = activities_.find(path);
        if (it == activities_.end()) return;
        // Runs with the lock held, so the change must not call back into this object.
        change(it->second);
    }
    changed();
}

void AssetActivities::changed() const {
    if (OnChanged) OnChanged();
}

}  // namespace cubbo_daemon
