#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/cubbo/reader.h"

namespace services::cubbo {

namespace {

cornice::Error systemError(const std::string& op, const std::string& path, int err) {
    return cornice::Error(op + " " + path + ": " + std::strerror(err));
}

}  // namespace

cornice::Result<std::unique_ptr<FileReader>> FileReader::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("open", path, errno);
    return std::unique_ptr<FileReader>(new FileReader(fd, path));
}

FileReader::~FileReader() {
    ::close(fd_);
}

cornice::Result<std::size_t> FileReader::Read(char* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return systemError("read", path_, errno);
    }
}

cornice::Result<std::int64_t> FileReader::Seek(std::int64_t offset, Whence whence) {
    int how = whence == Whence::Start ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(fd_, static_cast<off_t>(offset), how);
    if (pos < 0) return systemError("seek", path_, errno);
    return static_cast<std::int64_t>(pos);
}

}  // namespace services::cubbo
