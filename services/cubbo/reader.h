#pragma once

// A readable, seekable byte source: what an upload streams a file's content from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cornice/core/result.h"
#include "cornice/platform/file.h"

namespace services::cubbo {

class Reader {
  public:
    enum class Whence { Start, Current, End };

    virtual ~Reader() = default;
    // Reads up to `capacity` bytes into `buffer` from the current position; 0 at the end.
    virtual cornice::Result<std::size_t> Read(char* buffer, std::size_t capacity) = 0;
    // Moves the position and returns the new one, counted from the start.
    virtual cornice::Result<std::int64_t> Seek(std::int64_t offset, Whence whence) = 0;
};

// A Reader over an open file. The file is closed when the reader is destroyed.
class FileReader final : public Reader {
  public:
    // Opens the file for reading, positioned at its start.
    static cornice::Result<std::unique_ptr<FileReader>> Open(const std::string& path);
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    cornice::Result<std::size_t> Read(char* buffer, std::size_t capacity) override;
    cornice::Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override;

  private:
    explicit FileReader(cornice::platform::File file) : file_(std::move(file)) {}
    cornice::platform::File file_;
};

}  // namespace services::cubbo
