#pragma once

// A regular file opened for reading, closed when dropped.

#include <cstdint>
#include <string>

#include "cornice/core/result.h"
#include "services/repository/file_stamp.h"

namespace services::repository {

class ReadableFile {
  public:
    enum class Links { Follow, Refuse };

    // Opens path for reading. Opening never waits: a named pipe would otherwise block until a
    // writer appears (the watcher opens whatever sits in each folder of the assets folder). A
    // folder fails with "read PATH: Is a directory", anything else that is not a regular file
    // with "read PATH: not a regular file", a missing file with "open PATH: ..." tagged
    // kErrNotFound. With Links::Refuse a link at path (its last element) is not followed and
    // fails.
    static cornice::Result<ReadableFile> Open(const std::string& path, Links links = Links::Follow);

    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&&) = delete;
    ReadableFile(const ReadableFile&) = delete;
    ~ReadableFile();

    // The descriptor (on Windows one of the C runtime's, in binary mode).
    int fd() const { return fd_; }
    // The size when it was opened.
    std::uint64_t size() const { return stamp_.size; }
    // What the file looked like when it was opened.
    const FileStamp& stamp() const { return stamp_; }

  private:
    explicit ReadableFile(int fd) : fd_(fd) {}

    int fd_ = -1;
    FileStamp stamp_;
};

}  // namespace services::repository
