#pragma once

// A regular file opened for reading, closed when dropped.

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "cornice/core/result.h"

namespace services::repository {

class ReadableFile {
  public:
    // Opens path for reading. Opening never waits: a named pipe would otherwise block until a
    // writer appears (the watcher opens whatever sits in each folder of the assets folder). A
    // folder fails with "read PATH: Is a directory", anything else that is not a regular file
    // with "read PATH: not a regular file".
    static cornice::Result<ReadableFile> Open(const std::string& path);

    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&&) = delete;
    ReadableFile(const ReadableFile&) = delete;
    ~ReadableFile();

    int fd() const { return fd_; }
    // The size when it was opened.
    std::uint64_t size() const { return static_cast<std::uint64_t>(status_.st_size); }
    // The file's status when it was opened.
    const struct stat& status() const { return status_; }

  private:
    explicit ReadableFile(int fd) : fd_(fd) {}

    int fd_ = -1;
    struct stat status_ {};
};

}  // namespace services::repository
