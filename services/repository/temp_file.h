#pragma once

// A file written under a temporary name in the folder of its final place and renamed into
// place only when complete, so that the final name never holds a partial file. Dropping a
// TempFile that was not committed closes and removes it.

#include <optional>
#include <string>
#include <string_view>

#include "cornice/core/result.h"
#include "services/repository/confined_dir.h"

namespace services::repository {

class TempFile {
  public:
    // Creates a new empty file (0666 before the process's mask) in the folder of target.
    static cornice::Result<TempFile> CreateFor(FilePlace target);
    // The same for a path outside any working tree (PlaceAt); the folder must exist.
    static cornice::Result<TempFile> CreateFor(const std::string& targetPath);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();

    int fd() const { return fd_; }
    // The temporary file's path (for messages).
    std::string path() const { return target_.dir->PathOf(tempName_); }

    // Writes all of data at the current position.
    cornice::Result<void> Write(std::string_view data);

    // The permission bits the file gets. Without this, a file that replaces another takes the
    // bits of the one it replaces, and a new file keeps 0666 before the process's mask.
    void SetMode(unsigned mode) { mode_ = mode; }
    // The target is known to be missing (a file a fresh clone writes, a new store entry): the
    // file keeps the bits it was created with, and Commit saves looking up those of a file it
    // would replace (a system call per file).
    void SetReplacesNothing() { lookUpMode_ = false; }

    // Closes the file (after flushing it to disk when syncToDisk) and renames it over the
    // target. On error the temporary file is removed and the target is left as it was.
    cornice::Result<void> Commit(bool syncToDisk);

  private:
    TempFile(int fd, FilePlace target, std::string tempName)
        : fd_(fd), target_(std::move(target)), tempName_(std::move(tempName)) {}
    void Discard();

    int fd_ = -1;
    FilePlace target_;
    std::string tempName_;  // empty once renamed or removed
    std::optional<unsigned> mode_;
    bool lookUpMode_ = true;
};

// "<op> <path>: <reason of errno>", the form of every file-system error of this library.
cornice::Error ErrnoError(std::string_view op, std::string_view path, int err);

}  // namespace services::repository
