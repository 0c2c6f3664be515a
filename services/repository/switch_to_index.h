#pragma once

// Moving a working tree from its base revision to another revision: files are copied out of the
// content store or deleted, local changes that collide with incoming ones are recorded, and the
// dependencies are reinstalled when they changed.

#include <optional>
#include <vector>

#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/download_session.h"
#include "services/repository/index_diff.h"
#include "services/repository/repo.h"
#include "services/repository/saved_versions.h"

namespace services::repository {

// What happens to a file whose local change collides with an incoming change.
enum SwitchType : int {
    HardSwitch = 0,  // the incoming revision wins; the local change is lost
    SoftSwitch = 1,  // the local file is left exactly as it is
};

struct Conflicts {
    // Changed locally and incoming, to different contents; also incoming files whose place
    // holds something of the user's that is not a file (a folder with files in it, a link),
    // which is kept as it is.
    std::vector<FileKey> BothModified;
    std::vector<FileKey> RemovedByRemote;  // changed locally, deleted by the incoming revision
    // The local versions a HardSwitch replaced or removed, saved aside byte for byte first.
    std::vector<SavedVersion> Saved;

    bool IsEmpty() const { return BothModified.empty() && RemovedByRemote.empty(); }
};

// One row of the conflict table, as applied to one file.
enum class ConflictRecord { Nothing, BothModified, RemovedByRemote };
enum class FileAction { Nothing, Copy, Delete };
struct SwitchDecision {
    ConflictRecord recorded = ConflictRecord::Nothing;
    FileAction action = FileAction::Nothing;
    bool operator==(const SwitchDecision&) const = default;
};

// The conflict table (documented above its definition). `current` is the key's status in the
// working tree against the base (absent when neither has the key); `sameHashAsIncoming` tells
// whether the working tree's hash of the key equals the incoming one.
SwitchDecision decideSwitch(DiffStatus incoming, std::optional<DiffStatus> current,
                            bool sameHashAsIncoming, SwitchType switchType);

// Switches the working tree of repo to index. The base index and the metadata file are left to
// the caller. Local versions a HardSwitch would lose are saved first; then files are removed
// (deepest first), then written (a folder that holds only empty folders is removed when a file
// takes its place). Nothing is written or removed through a link inside the tree. The first
// failing step ends the switch; a retry once its cause is gone succeeds.
cornice::Result<Conflicts> switchToIndex(Repo& repo, const services::cubbo::CubboService& service,
                                         const RevisionIndex& index, SwitchType switchType,
                                         DownloadSession& downloads);

}  // namespace services::repository
