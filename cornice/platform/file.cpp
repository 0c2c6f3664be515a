/*
 * Wraps one native file handle with a single owner, in a Windows and a POSIX version of the same
 * operations. kClosed marks an object that owns nothing; moves leave it in the source, so each
 * handle is closed once. Failures are returned as errors built from the operation, the path and
 * the system's error code.
 */
#include "cornice/platform/file.h"

#include <cerrno>
#include <utility>

#include "cornice/platform/system_error.h"

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/wide_string.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cornice::platform {

File::File(File&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    // Without this check, moving a file onto itself would close its own handle.
    if (this != &other) {
        close();
        native_ = std::exchange(other.native_, kClosed);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File() {
    close();
}

#ifdef _WIN32

Result<File> File::OpenForReading(const std::string& path) {
    HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with INVALID_HANDLE_VALUE, which differs from kClosed (null), so
    // it must be caught before a File owns it.
    if (h == INVALID_HANDLE_VALUE) return WindowsError("open", path, GetLastError());
    return File(h, path);
}

void File::close() {
    if (native_ != kClosed) CloseHandle(native_);
    native_ = kClosed;
}

// One call reads at most 1 GiB (1 << 30), whatever the capacity, so a short count does not mean
// the end of the file; only 0 does.
Result<std::size_t> File::Read(char* buffer, std::size_t capacity) {
    // ReadFile takes a 32-bit count.
    DWORD want = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
    DWORD got = 0;
    if (!ReadFile(native_, buffer, want, &got, nullptr)) {
        return WindowsError("read", path_, GetLastError());
    }
    return static_cast<std::size_t>(got);
}

Result<std::int64_t> File::Seek(std::int64_t offset, Whence whence) {
    DWORD method = whence == Whence::Start     ? FILE_BEGIN
                   : whence == Whence::Current ? FILE_CURRENT
                                               : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(native_, distance, &position, method)) {
        return WindowsError("seek", path_, GetLastError());
    }
    return static_cast<std::int64_t>(position.QuadPart);
}

#else

Result<File> File::OpenForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Descriptor 0 is valid, so only negative results are failures.
    if (fd < 0) return ErrnoError("open", path, errno);
    return File(fd, path);
}

void File::close() {
    if (native_ != kClosed) ::close(native_);
    // Makes a further close do nothing; the number may by then belong to another open file.
    native_ = kClosed;
}

Result<std::size_t> File::Read(char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t n = ::read(native_, buffer, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        // EINTR means a signal came before any byte was read, so the same read is simply repeated.
        if (errno != EINTR) return ErrnoError("read", path_, errno);
    }
}

// An offset of 0 from Current reports the position without moving it; from End it moves to the end
// and returns the file's size.
Result<std::int64_t> File::Seek(std::int64_t offset, Whence whence) {
    int how = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    off_t position = ::lseek(native_, static_cast<off_t>(offset), how);
    if (position < 0) return ErrnoError("seek", path_, errno);
    return static_cast<std::int64_t>(position);
}

#endif

}  // namespace cornice::platform
