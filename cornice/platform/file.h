#pragma once

// An open file for reading: a POSIX descriptor or a Windows handle, closed when the object goes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "cornice/core/result.h"

namespace cornice::platform {

class File {
  public:
    enum class Whence { Start, Current, End };

    // Opens an existing file for reading, positioned at its start, in binary mode and not
    // inherited by child processes. On Windows others may still write, rename or delete it
    // meanwhile, as on POSIX. A missing file fails with kNotFoundTag.
    static Result<File> OpenForReading(const std::string& path);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Reads up to capacity bytes from the current position; 0 at the end.
    Result<std::size_t> Read(char* buffer, std::size_t capacity);
    // Moves the position and returns the new one, counted from the start.
    Result<std::int64_t> Seek(std::int64_t offset, Whence whence);

    const std::string& path() const { return path_; }

  private:
#ifdef _WIN32
    using Native = void*;  // HANDLE
    static constexpr Native kClosed = nullptr;
#else
    using Native = int;
    static constexpr Native kClosed = -1;
#endif
    File(Native native, std::string path) : native_(native), path_(std::move(path)) {}
    void close();

    Native native_ = kClosed;
    std::string path_;
};

}  // namespace cornice::platform
