#pragma once

// An exclusive lock on a file, for keeping processes from working on one thing at once. POSIX:
// flock() on a descriptor of its own; Windows: LockFileEx() on a handle of its own. The lock
// belongs to that descriptor or handle, not to the process, so a second TryLock of the same file
// fails also within one process. It is released with the object, or by the system when the
// process ends however it ends: a killed process never leaves a stale lock.

#include <string>
#include <string_view>

#include "cornice/core/result.h"

namespace cornice::platform {

// The tag of a lock that another holder has.
inline constexpr std::string_view kLockHeldTag = "platform: lock held";
// The tag of a file system that cannot lock files (some network file systems).
inline constexpr std::string_view kLockUnsupportedTag = "platform: lock unsupported";

class FileLock {
  public:
    // Takes the exclusive lock of the file at path without waiting, creating the file when
    // missing (POSIX: mode 0644 before the process's mask). A link at path is never followed:
    // it fails, as does anything but a file. Fails tagged kLockHeldTag while another holds the
    // lock and kLockUnsupportedTag when the file system cannot lock.
    static Result<FileLock> TryLock(const std::string& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
#ifdef _WIN32
    using Native = void*;  // HANDLE
    static constexpr Native kClosed = nullptr;
#else
    using Native = int;
    static constexpr Native kClosed = -1;
#endif
    explicit FileLock(Native native) : native_(native) {}
    void release();

    Native native_ = kClosed;
};

}  // namespace cornice::platform
