#pragma once

// The assets folder and the watcher's list of working copies in it.

#include <optional>
#include <string>
#include <vector>

#include "cmds/cubbo-daemon/asset_problem.h"
#include "cornice/core/result.h"

namespace cubbo_daemon {

using RevisionUUID = std::string;

// One folder directly inside the assets folder.
struct LocalAsset {
    std::string Name;  // the folder's name; shown in the window and in notifications
    std::string Path;  // the assets folder joined with Name
    // As read at the last successful check; empty until then.
    RevisionUUID LocalBaseRevision;
    RevisionUUID RemoteRevision;
    // Why the last check of this working copy failed; empty after a check that succeeded.
    std::optional<AssetProblem> CheckProblem;

    // The server's latest revision differs from the working copy's base (both empty: equal).
    bool Outdated() const { return LocalBaseRevision != RemoteRevision; }

    bool operator==(const LocalAsset&) const = default;
};

// Ordered by Name in byte order, no two entries with the same name.
using LocalAssets = std::vector<LocalAsset>;

// The folder "ferrovale_assets" in the user's home folder, created (with missing parents,
// 0755 before the umask) on every call so that a deleted folder comes back.
cornice::Result<std::string> localAssetsDir();

}  // namespace cubbo_daemon
