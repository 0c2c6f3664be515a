/*
 * Claims a working copy for a change in two steps: the file lock first, then a fresh read of the
 * metadata file to compare its base revision with the caller's.
 */
#include "services/repository/working_copy_lock.h"

#include <string>

#include "services/repository/metadata_file.h"
#include "services/repository/paths.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;
namespace platform = cornice::platform;

Result<WorkingCopyLock> WorkingCopyLock::Take(const Repo& repo) {
    std::optional<platform::FileLock> held;
    auto lock = platform::FileLock::TryLock(JoinPath({repo.metadataDir(), kLockFileName}));
    if (lock) {
        held = std::move(*lock);
    } else if (lock.error().Is(platform::kLockHeldTag)) {
        return Error("another process is changing the working copy '" + repo.RootDir +
                         "'; run the command again once it is done",
                     kErrWorkingCopyBusy);
    } else if (!lock.error().Is(platform::kLockUnsupportedTag)) {
        // Where the file system cannot lock, working without the lock is better than not at all.
        return lock.error();
    }

    // Read only after the lock attempt, since the previous holder could still move the base before
    // letting go.
    Repo onDisk;
    if (auto read = ReadRepoDataFile(repo.repoDataPath(), onDisk); !read) return read.error();
    // If repo was read at r1 and another process moved the base to r2 and finished, the lock is
    // free but r2 != r1 refuses.
    if (onDisk.BaseIndex.RevisionId != repo.BaseIndex.RevisionId) {
        return Error("the working copy '" + repo.RootDir +
                         "' was changed by another process meanwhile; run the command again",
                     kErrWorkingCopyChanged);
    }
    // The lock moves into the result, so the caller must keep that object until its last change is
    // done.
    return WorkingCopyLock(std::move(held));
}

}  // namespace services::repository
