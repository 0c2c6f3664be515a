#pragma once

// What a file looked like at one moment: enough to tell, without reading it, that it has not
// changed since (the stat cache's test).

#include <cstdint>
#include <string>

#include "cornice/core/result.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace services::repository {

struct FileStamp {
    std::uint64_t size = 0;
    // Modification time and change time (of content or attributes), in nanoseconds since
    // 1970. Windows counts in 100 ns steps; its change time is the NTFS one.
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    // The file's number on its file system (inode; Windows: the file index).
    std::uint64_t inode = 0;
    // POSIX: type and permission bits; Windows: the file's attributes.
    std::uint32_t mode = 0;
    // The file system (device; Windows: the volume's serial number).
    std::uint64_t device = 0;

    bool operator==(const FileStamp&) const = default;
};

// The stamp of the open file fd (path only for messages); on Windows fd is one of the C
// runtime's descriptors.
cornice::Result<FileStamp> StampOfOpenFile(int fd, const std::string& path);

#ifdef _WIN32
// The stamp of the open file handle (a HANDLE opened with at least FILE_READ_ATTRIBUTES).
cornice::Result<FileStamp> StampOfHandle(void* handle, const std::string& path);
#else
FileStamp StampOf(const struct stat& st);
#endif

}  // namespace services::repository
