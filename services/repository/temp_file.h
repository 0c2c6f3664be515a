#pragma once

// A file written under a temporary name in the folder of its final place and renamed into
// place only when complete, so that the final name never holds a partial file; a file for a
// place known to be empty is written without any name, where the system allows, and linked into
// place when complete. Dropping a TempFile that was not committed closes and removes it.

#include <optional>
#include <string>
#include <string_view>

#include "cornice/core/result.h"
#include "cornice/platform/system_error.h"
#include "services/repository/confined_dir.h"

namespace services::repository {

class TempFile {
  public:
    // Creates a new empty file (0666 before the process's mask) in the folder of target.
    static cornice::Result<TempFile> CreateFor(FilePlace target);
    // The same for a path outside any working tree (PlaceAt); the folder must exist.
    static cornice::Result<TempFile> CreateFor(const std::string& targetPath);
    // The same for a target known to be missing (a file a fresh clone writes, a new store
    // entry): the file keeps the bits it was created with, so Commit saves looking up those of
    // a file it would replace. Where the system can (Linux), the file has no name until Commit
    // links it into place: that costs less than a name and a rename, and a crash leaves no
    // temporary file behind. Something that took the target meanwhile is still replaced.
    static cornice::Result<TempFile> CreateForMissing(FilePlace target);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();

    int fd() const { return fd_; }
    // The temporary file's path, or the target's for a file without a name (for messages).
    std::string path() const {
        return target_.dir->PathOf(unnamed_ ? target_.name : tempName_);
    }

    // Writes all of data at the current position.
    cornice::Result<void> Write(std::string_view data);

    // The permission bits the file gets. Without this, a file that replaces another takes the
    // bits of the one it replaces, and a new file keeps 0666 before the process's mask.
    void SetMode(unsigned mode) { mode_ = mode; }
    // Closes the file (after flushing it to disk when syncToDisk) and renames it over the
    // target. On error the temporary file is removed and the target is left as it was.
    cornice::Result<void> Commit(bool syncToDisk);

  private:
    TempFile(int fd, FilePlace target, std::string tempName)
        : fd_(fd), target_(std::move(target)), tempName_(std::move(tempName)) {}
    cornice::Result<void> LinkIntoPlace();
    cornice::Result<void> RenameIntoPlace();
    void Discard();

    int fd_ = -1;
    FilePlace target_;
    std::string tempName_;  // empty once renamed or removed, and for a file without a name
    std::optional<unsigned> mode_;
    bool lookUpMode_ = true;
    bool unnamed_ = false;  // created without a name; linked into place by Commit
};

// "<op> <path>: <reason of errno>", the form of every file-system error of this library; a
// missing entry is tagged not found (kErrNotFound).
using cornice::platform::ErrnoError;

}  // namespace services::repository
