#pragma once

// One process at a time changes a working copy. Every operation that changes the working tree,
// the content store or the metadata file (update, commit, restore, artifacts, putting back a
// saved version) holds the lock of the working copy until it returns; two that overlap would
// otherwise leave a metadata file whose base does not match the tree. The lock is the file
// "lock" in the metadata folder (cornice/platform/file_lock.h): held by an open file, never
// left behind by a process that was killed. Reading (status, info) takes no lock.

#include <optional>
#include <string_view>

#include "cornice/core/result.h"
#include "cornice/platform/file_lock.h"
#include "services/repository/repo.h"

namespace services::repository {

inline constexpr std::string_view kLockFileName = "lock";

// Tag of an operation refused because another process (or task) is changing the working copy.
inline constexpr std::string_view kErrWorkingCopyBusy = "repository.working_copy_busy";
// Tag of an operation refused because the working copy's base moved since the Repo was read.
inline constexpr std::string_view kErrWorkingCopyChanged = "repository.working_copy_changed";

class WorkingCopyLock {
  public:
    // Takes the lock of repo's working copy without waiting (kErrWorkingCopyBusy while another
    // holds it), then checks that the metadata file still names repo's base revision
    // (kErrWorkingCopyChanged when another process moved it after repo was read: acting on repo
    // would undo that process's work). On a file system that cannot lock, goes on without it.
    static cornice::Result<WorkingCopyLock> Take(const Repo& repo);

  private:
    explicit WorkingCopyLock(std::optional<cornice::platform::FileLock> lock)
        : lock_(std::move(lock)) {}

    std::optional<cornice::platform::FileLock> lock_;  // none where locks are not supported
};

}  // namespace services::repository
