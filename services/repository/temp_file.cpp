#include "services/repository/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "services/repository/paths.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

Error ErrnoError(std::string_view op, std::string_view path, int err) {
    return Error(std::string(op) + " " + std::string(path) + ": " + std::strerror(err));
}

namespace {

std::string RandomSuffix() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device rd;
    std::string s;
    for (int i = 0; i < 4; ++i) {
        unsigned v = rd();
        for (int j = 0; j < 4; ++j) {
            s += kDigits[v & 0xF];
            v >>= 4;
        }
    }
    return s;
}

}  // namespace

Result<TempFile> TempFile::CreateFor(const std::string& targetPath) {
    const std::string dir = DirName(targetPath);
    const std::string base = BaseName(targetPath);
    int lastErr = 0;
    std::string path;
    // A name clash with another temporary file is only possible by chance; a few attempts
    // settle it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        path = JoinPath({dir, "." + base + ".tmp-" + RandomSuffix()});
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return TempFile(fd, path, targetPath);
        lastErr = errno;
        if (lastErr != EEXIST) break;
    }
    return ErrnoError("open", path, lastErr);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), target_(std::move(other.target_)) {
    other.fd_ = -1;
    other.path_.clear();
}

TempFile::~TempFile() {
    Discard();
}

void TempFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

Result<void> TempFile::Write(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoError("write", path_, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return cornice::Ok();
}

Result<void> TempFile::Commit(bool syncToDisk) {
    if (syncToDisk && ::fsync(fd_) != 0) {
        Error e = ErrnoError("sync", path_, errno);
        Discard();
        return e;
    }
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        // A failed close can mean lost data (NFS, full disk): do not publish the file.
        Error e = ErrnoError("close", path_, errno);
        Discard();
        return e;
    }
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        Error e = ErrnoError("rename", target_, errno);
        Discard();
        return e;
    }
    path_.clear();
    return cornice::Ok();
}

}  // namespace services::repository
