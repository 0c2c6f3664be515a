/*
 * Builds a FileStamp from the metadata of an already open file, so the stamp describes the file
 * that was opened even if its path has since come to name another. Each platform branch scales its
 * times to nanoseconds since 1970, and its descriptor entry point ends in the converter that
 * callers holding a handle or a stat result can use directly.
 */
#include "services/repository/file_stamp.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "cornice/platform/system_error.h"
#else
#include <cerrno>

#include "services/repository/temp_file.h"
#endif

namespace services::repository {

#ifdef _WIN32

namespace {

// FILETIME and LARGE_INTEGER times count 100 ns steps since 1601.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;

// Subtracting first keeps the product in range: the 1601 offset times 100 would itself overflow 64
// signed bits. 10000000 ticks past the offset give 1000000000 ns, one second.
std::int64_t Nanoseconds(std::int64_t ticks) {
    return (ticks - kTicksFrom1601To1970) * 100;
}

}  // namespace

cornice::Result<FileStamp> StampOfHandle(void* h, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    // Both queries are needed: only the second gives ChangeTime, only the first the file index and
    // volume serial.
    if (!GetFileInformationByHandle(h, &info) ||
        !GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        return cornice::platform::WindowsError("stat", path, GetLastError());
    }
    FileStamp stamp;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 5
    // give 4294967301.
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.mtimeNs = Nanoseconds(basic.LastWriteTime.QuadPart);
    stamp.ctimeNs = Nanoseconds(basic.ChangeTime.QuadPart);
    stamp.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.mode = info.dwFileAttributes;
    stamp.device = info.dwVolumeSerialNumber;
    return stamp;
}

cornice::Result<FileStamp> StampOfOpenFile(int fd, const std::string& path) {
    const intptr_t h = _get_osfhandle(fd);
    // _get_osfhandle reports a bad descriptor through errno, not GetLastError, hence the fixed
    // code.
    if (h == -1) return cornice::platform::WindowsError("stat", path, ERROR_INVALID_HANDLE);
    return StampOfHandle(reinterpret_cast<HANDLE>(h), path);
}

#else

namespace {

// The cast makes the multiplication 64-bit even where time_t is narrower.
std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.mtimeNs = Nanoseconds(st.st_mtim);
    stamp.ctimeNs = Nanoseconds(st.st_ctim);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.mode = static_cast<std::uint32_t>(st.st_mode);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    return stamp;
}

cornice::Result<FileStamp> StampOfOpenFile(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ErrnoError("stat", path, errno);
    return StampOf(st);
}

#endif

}  // namespace services::repository
