#include "cornice/platform/file_lock.h"

#include <cerrno>
#include <utility>

#include "cornice/platform/system_error.h"

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/wide_string.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cornice::platform {

namespace {

Error heldError(const std::string& path) {
    return Error("lock " + path + ": already held", kLockHeldTag);
}

Error linkError(const std::string& path) {
    return Error("lock " + path +
                 ": a link stands there, and a lock is never taken through one; "
                 "remove the link");
}

Error notAFileError(const std::string& path) {
    return Error("lock " + path + ": not a file; move it away");
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        native_ = std::exchange(other.native_, kClosed);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

#ifdef _WIN32

Result<FileLock> FileLock::TryLock(const std::string& path) {
    // Others may open, rename or delete the file meanwhile, as on POSIX: only the lock keeps
    // them apart. A link is opened itself (and then refused), never the file it leads to.
    HANDLE h = CreateFileW(
        Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return WindowsError("open", path, GetLastError());
    FileLock lock(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return WindowsError("query", path, GetLastError());
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return linkError(path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return notAFileError(path);
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
        DWORD err = GetLastError();
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return heldError(path);
        if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) {
            Error cause = WindowsError("lock", path, err);
            return Error(cause.message(), kLockUnsupportedTag);
        }
        return WindowsError("lock", path, err);
    }
    return lock;
}

void FileLock::release() {
    if (native_ == kClosed) return;
    // Unlocked before the close: the system may release a closed handle's locks only later.
    OVERLAPPED whole{};
    UnlockFileEx(native_, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(native_);
    native_ = kClosed;
}

#else

Result<FileLock> FileLock::TryLock(const std::string& path) {
    // O_NONBLOCK keeps a FIFO put in the file's place from stopping the open; it changes
    // nothing for a file.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) return linkError(path);
        return ErrnoError("open", path, errno);
    }
    FileLock lock(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return ErrnoError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return notAFileError(path);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EWOULDBLOCK) return heldError(path);
        if (err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP) {
            return Error(ErrnoError("lock", path, err).message(), kLockUnsupportedTag);
        }
        return ErrnoError("lock", path, err);
    }
    return lock;
}

void FileLock::release() {
    // Closing the only descriptor of the open file releases its lock.
    if (native_ != kClosed) ::close(native_);
    native_ = kClosed;
}

#endif

}  // namespace cornice::platform
