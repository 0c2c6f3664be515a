// The POSIX side of DirHandle: a descriptor of the folder and the *at calls relative to it,
// O_NOFOLLOW wherever a name is opened.

#include "services/repository/confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/repository/temp_file.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

Error Failed(const DirHandle& dir, std::string_view op, std::string_view name, int err) {
    Error e = ErrnoError(op, dir.PathOf(name), err);
    if (err == EEXIST) return Error(e.message(), kErrExists);
    return e;
}

}  // namespace

Result<DirHandle> DirHandle::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), kDirFlags);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return Error("open " + path + ": " + std::strerror(err), kErrNotFound);
        return ErrnoError("open", path, err);
    }
    return DirHandle(fd, path);
}

void DirHandle::Close() {
    if (native_ >= 0) ::close(native_);
    native_ = kClosed;
}

Result<EntryKind> DirHandle::Kind(std::string_view name) const {
    struct stat st {};
    if (::fstatat(native_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return EntryKind::Missing;
        return ErrnoError("lstat", PathOf(name), errno);
    }
    return KindOfMode(st.st_mode);
}

Result<EntryStatus> DirHandle::Status(std::string_view name) const {
    struct stat st {};
    if (::fstatat(native_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return ErrnoError("lstat", PathOf(name), errno);
    }
    EntryStatus status;
    status.kind = KindOfMode(st.st_mode);
    if (status.kind == EntryKind::File) status.stamp = StampOf(st);
    return status;
}

std::optional<unsigned> DirHandle::FileMode(std::string_view name) const {
    struct stat st {};
    if (::fstatat(native_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
}

Result<DirHandle> DirHandle::OpenFolder(std::string_view name) const {
    const std::string child = PathOf(name);
    const int fd = ::openat(native_, std::string(name).c_str(), kDirFlags | O_NOFOLLOW);
    if (fd >= 0) return DirHandle(fd, child);
    const int err = errno;
    if (err == ENOENT) return Error("open " + child + ": " + std::strerror(err), kErrNotFound);
    if (err == ELOOP || err == ENOTDIR) {
        Result<EntryKind> kind = Kind(name);
        return InTheWay(child, kind ? *kind : EntryKind::Other);
    }
    return ErrnoError("open", child, err);
}

Result<void> DirHandle::MakeFolder(std::string_view name) const {
    if (::mkdirat(native_, std::string(name).c_str(), 0755) != 0) return Failed(*this, "mkdir", name, errno);
    return cornice::Ok();
}

Result<int> DirHandle::CreateNewFile(std::string_view name, unsigned mode) const {
    const int fd = ::openat(native_, std::string(name).c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Failed(*this, "open", name, errno);
    return fd;
}

Result<void> DirHandle::Rename(std::string_view from, const DirHandle& dest,
                               std::string_view to) const {
    if (::renameat(native_, std::string(from).c_str(), dest.native_, std::string(to).c_str()) != 0) {
        return ErrnoError("rename " + PathOf(from) + " to", dest.PathOf(to), errno);
    }
    return cornice::Ok();
}

Result<void> DirHandle::MakeLink(std::string_view name, const std::string& target) const {
    if (::symlinkat(target.c_str(), native_, std::string(name).c_str()) != 0) {
        return ErrnoError("symlink " + target, PathOf(name), errno);
    }
    return cornice::Ok();
}

Result<void> DirHandle::RemoveFile(std::string_view name) const {
    if (::unlinkat(native_, std::string(name).c_str(), 0) != 0 && errno != ENOENT) {
        return ErrnoError("remove", PathOf(name), errno);
    }
    return cornice::Ok();
}

Result<void> DirHandle::RemoveFolder(std::string_view name) const {
    if (::unlinkat(native_, std::string(name).c_str(), AT_REMOVEDIR) != 0) {
        return ErrnoError("remove", PathOf(name), errno);
    }
    return cornice::Ok();
}

Result<std::vector<std::string>> DirHandle::List() const {
    // readdir consumes the descriptor it is given: hand it a copy.
    const int copy = ::openat(native_, ".", kDirFlags);
    if (copy < 0) return ErrnoError("open", path_, errno);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        const int err = errno;
        ::close(copy);
        return ErrnoError("open", path_, err);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view n = entry->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return ErrnoError("readdir", path_, err);
    return names;
}

}  // namespace services::repository
