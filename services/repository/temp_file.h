#pragma once

// A file written under a temporary name in the folder of its final path and renamed into
// place only when complete, so that the final path never holds a partial file. Dropping a
// TempFile that was not committed closes and removes it.

#include <string>
#include <string_view>

#include "cornice/core/result.h"

namespace services::repository {

class TempFile {
  public:
    // Creates a new empty file (0666 before the process's mask) beside targetPath. The folder
    // must exist.
    static cornice::Result<TempFile> CreateFor(const std::string& targetPath);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Writes all of data at the current position.
    cornice::Result<void> Write(std::string_view data);

    // Closes the file (after flushing it to disk when syncToDisk) and renames it over the
    // target. On error the temporary file is removed and the target is left as it was.
    cornice::Result<void> Commit(bool syncToDisk);

  private:
    TempFile(int fd, std::string path, std::string target)
        : fd_(fd), path_(std::move(path)), target_(std::move(target)) {}
    void Discard();

    int fd_ = -1;
    std::string path_;
    std::string target_;
};

// "<op> <path>: <reason of errno>", the form of every file-system error of this library.
cornice::Error ErrnoError(std::string_view op, std::string_view path, int err);

}  // namespace services::repository
