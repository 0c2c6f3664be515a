/*
 * Opens a path and lets only a regular file through, with one variant for Windows and one for
 * POSIX. Both open first and then query what they opened, so the kind and the stamp belong to the
 * very file that will be read, even if the path is replaced meanwhile. Once the descriptor is held
 * by a ReadableFile, every early return closes it.
 */
#include "services/repository/readable_file.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "cornice/platform/system_error.h"
#include "cornice/platform/wide_string.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

#include "services/repository/temp_file.h"

namespace services::repository {

#ifdef _WIN32

cornice::Result<ReadableFile> ReadableFile::Open(const std::string& path, Links links) {
    // Others may still write, rename or delete the file meanwhile, as on POSIX. A folder opens
    // only with backup semantics, so that it is reported as a folder.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
    if (links == Links::Refuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileW(cornice::platform::Widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return cornice::platform::WindowsError("open", path, GetLastError());
    }
    const DWORD type = GetFileType(h);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        // On success the descriptor owns the handle and _close releases both; only on failure must
        // the handle be closed here.
        CloseHandle(h);
        return ErrnoError("open", path, errno);
    }
    ReadableFile file(fd);
    if (type != FILE_TYPE_DISK) return cornice::Error("read " + path + ": not a regular file");
    cornice::Result<FileStamp> stamp = StampOfOpenFile(fd, path);
    if (!stamp) return stamp.error();
    file.stamp_ = *stamp;
    if ((stamp->mode & FILE_ATTRIBUTE_DIRECTORY) != 0) return ErrnoError("read", path, EISDIR);
    if (links == Links::Refuse && (stamp->mode & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // Not every reparse point is a link, so the tag decides: only one that stands for another
        // name is refused. A tag that cannot be read is refused as well.
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
            IsReparseTagNameSurrogate(tag.ReparseTag)) {
            return cornice::Error("open " + path + ": is a link");
        }
    }
    return file;
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::_close(fd_);
}

#else

cornice::Result<ReadableFile> ReadableFile::Open(const std::string& path, Links links) {
    // O_NONBLOCK only matters for opening a pipe; reads of a regular file ignore it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (links == Links::Refuse) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return ErrnoError("open", path, errno);
    ReadableFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ErrnoError("stat", path, errno);
    // Opening a folder read-only succeeds on POSIX, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) return ErrnoError("read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) return cornice::Error("read " + path + ": not a regular file");
    file.stamp_ = StampOf(st);
    return file;
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
}

#endif

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_), stamp_(other.stamp_) {
    // The destructor skips -1. Without this the descriptor would be closed twice, the second time
    // perhaps after its number had been given to another file.
    other.fd_ = -1;
}

}  // namespace services::repository
