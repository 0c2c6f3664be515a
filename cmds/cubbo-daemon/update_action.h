#pragma once

// The update action of the asset list: brings one working copy up to the server's latest
// revision. Runs on an update job's thread, never on the GUI thread.

#include <string>
#include <vector>

#include "cmds/cubbo-daemon/repo_watcher.h"
#include "cornice/core/result.h"
#include "services/repository/saved_versions.h"
#include "services/repository/transfer_progress.h"

namespace cubbo_daemon {

// What a finished update did.
struct UpdateOutcome {
    RevisionUUID revision;  // the working copy's new base revision
    // The user's versions of files the update replaced or removed, saved aside first.
    std::vector<services::repository::SavedVersion> saved;
};

// Errors of an update that found its folder no longer listed by the watcher.
inline constexpr std::string_view kErrNotListed = "daemon.update.not_listed";

// Rebases the working copy at `path` onto its asset's latest revision (the incoming revision
// wins over local changes, which are saved aside first) through a service built by `startService`,
// reporting the transfer's progress, and marks its entry current. Nothing is done when the watcher
// no longer lists the path. Every failure is printed and returned; it changes nothing in the list.
cornice::Result<UpdateOutcome> RunUpdateAction(RepoWatcher& watcher, const std::string& path,
                                               const ServiceStarter& startService,
                                               const services::repository::ProgressFunc& progress);

}  // namespace cubbo_daemon
