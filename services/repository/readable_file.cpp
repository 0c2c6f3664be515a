#include "services/repository/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "services/repository/temp_file.h"

namespace services::repository {

cornice::Result<ReadableFile> ReadableFile::Open(const std::string& path) {
    // O_NONBLOCK only matters for opening a pipe; reads of a regular file ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ErrnoError("open", path, errno);
    ReadableFile file(fd);
    struct stat& st = file.status_;
    if (::fstat(fd, &st) != 0) return ErrnoError("stat", path, errno);
    if (S_ISDIR(st.st_mode)) return ErrnoError("read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) return cornice::Error("read " + path + ": not a regular file");
    return file;
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_), status_(other.status_) {
    other.fd_ = -1;
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace services::repository
