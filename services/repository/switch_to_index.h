#pragma once

// Moving a working tree from its base revision to another revision: files are copied out of the
// content store or deleted, local changes that collide with incoming ones are recorded, and the
// dependencies are reinstalled when they changed.

#include <optional>
#include <vector>

#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/confined_dir.h"
#include "services/repository/download_session.h"
#include "services/repository/index_diff.h"
#include "services/repository/open_folders.h"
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

// Writes the content store entry src as the working file of key, under the root of folders
// (folders made as needed, none followed through a link). Returns false when the place is taken by
// something of the user's that must stay: a link or a file where a folder is needed, or a link, a
// folder holding anything but empty folders, or a special file where the file goes.
cornice::Result<bool> writeWorkingFile(OpenFolders& folders, const FileKey& key,
                                       const std::string& src);

// Where writeWorkingFile puts key's file: its place, once a folder holding only empty folders
// in the way is removed, and whether no file is there either; nullopt when the place is taken
// by something of the user's (see writeWorkingFile).
struct WorkingFilePlace {
    FilePlace place;
    bool missing = false;
};
cornice::Result<std::optional<WorkingFilePlace>> workingFilePlace(OpenFolders& folders,
                                                                  const FileKey& key);

// Switches the working tree of repo to index. The base index and the metadata file are left to
// the caller. Local versions a HardSwitch would lose are saved first; then files are removed
// (deepest first), then written (a folder that holds only empty folders is removed when a file
// takes its place). Nothing is written or removed through a link inside the tree. The first
// failing step ends the switch; a retry once its cause is gone succeeds.
cornice::Result<Conflicts> switchToIndex(Repo& repo, const services::cubbo::CubboService& service,
                                         const RevisionIndex& index, SwitchType switchType,
                                         DownloadSession& downloads);

}  // namespace services::repository
