#include "services/repository/confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cornice/core/quoting.h"
#include "services/repository/paths.h"
#include "services/repository/temp_file.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

Error InTheWay(const std::string& path, EntryKind kind) {
    const char* what = kind == EntryKind::Link   ? "a link"
                       : kind == EntryKind::File ? "a file"
                                                 : "not a folder";
    return Error(path + ": " + what + " is in the way of a folder", kErrInTheWay);
}

EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

// The elements of a relative path, empty and "." ones dropped.
std::vector<std::string_view> Elements(std::string_view rel) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rel.size(); ++i) {
        if (i == rel.size() || IsPathSeparator(rel[i])) {
            std::string_view e = rel.substr(start, i - start);
            if (!e.empty() && e != ".") out.push_back(e);
            start = i + 1;
        }
    }
    return out;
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

DirHandle::DirHandle(DirHandle&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

DirHandle::~DirHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::string DirHandle::PathOf(std::string_view name) const {
    return JoinPath({path_, name});
}

Error DirHandle::Failed(std::string_view op, std::string_view name, int err) const {
    Error e = ErrnoError(op, PathOf(name), err);
    if (err == EEXIST) return Error(e.message(), kErrExists);
    return e;
}

Result<EntryKind> DirHandle::Kind(std::string_view name) const {
    struct stat st {};
    if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return EntryKind::Missing;
        return ErrnoError("lstat", PathOf(name), errno);
    }
    return KindOfMode(st.st_mode);
}

std::optional<unsigned> DirHandle::FileMode(std::string_view name) const {
    struct stat st {};
    if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
}

Result<DirHandle> DirHandle::OpenFolder(std::string_view name) const {
    const std::string child = PathOf(name);
    const int fd = ::openat(fd_, std::string(name).c_str(), kDirFlags | O_NOFOLLOW);
    if (fd >= 0) return DirHandle(fd, child);
    const int err = errno;
    if (err == ENOENT) return Error("open " + child + ": " + std::strerror(err), kErrNotFound);
    if (err == ELOOP || err == ENOTDIR) {
        Result<EntryKind> kind = Kind(name);
        return InTheWay(child, kind ? *kind : EntryKind::Other);
    }
    return ErrnoError("open", child, err);
}

Result<DirHandle> DirHandle::OpenOrMakeFolder(std::string_view name) const {
    Result<DirHandle> opened = OpenFolder(name);
    if (opened || !opened.error().Is(kErrNotFound)) return opened;
    if (::mkdirat(fd_, std::string(name).c_str(), 0755) != 0 && errno != EEXIST) {
        return ErrnoError("mkdir", PathOf(name), errno);
    }
    return OpenFolder(name);
}

Result<void> DirHandle::MakeFolder(std::string_view name) const {
    if (::mkdirat(fd_, std::string(name).c_str(), 0755) != 0) return Failed("mkdir", name, errno);
    return cornice::Ok();
}

Result<int> DirHandle::CreateFile(std::string_view name, unsigned mode) const {
    const int fd = ::openat(fd_, std::string(name).c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Failed("open", name, errno);
    return fd;
}

Result<void> DirHandle::Rename(std::string_view from, const DirHandle& dest,
                               std::string_view to) const {
    if (::renameat(fd_, std::string(from).c_str(), dest.fd_, std::string(to).c_str()) != 0) {
        return ErrnoError("rename " + PathOf(from) + " to", dest.PathOf(to), errno);
    }
    return cornice::Ok();
}

Result<void> DirHandle::MakeLink(std::string_view name, const std::string& target) const {
    if (::symlinkat(target.c_str(), fd_, std::string(name).c_str()) != 0) {
        return ErrnoError("symlink " + target, PathOf(name), errno);
    }
    return cornice::Ok();
}

Result<void> DirHandle::RemoveFile(std::string_view name) const {
    if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0 && errno != ENOENT) {
        return ErrnoError("remove", PathOf(name), errno);
    }
    return cornice::Ok();
}

Result<void> DirHandle::RemoveFolder(std::string_view name) const {
    if (::unlinkat(fd_, std::string(name).c_str(), AT_REMOVEDIR) != 0) {
        return ErrnoError("remove", PathOf(name), errno);
    }
    return cornice::Ok();
}

Result<void> DirHandle::RemoveAll(std::string_view name) const {
    Result<EntryKind> kind = Kind(name);
    if (!kind) return kind.error();
    if (*kind == EntryKind::Missing) return cornice::Ok();
    if (*kind != EntryKind::Folder) return RemoveFile(name);
    Result<DirHandle> folder = OpenFolder(name);
    if (!folder) return folder.error();
    Result<std::vector<std::string>> names = folder->List();
    if (!names) return names.error();
    for (const std::string& child : *names) {
        if (Result<void> removed = folder->RemoveAll(child); !removed) return removed;
    }
    return RemoveFolder(name);
}

Result<bool> DirHandle::HoldsOnlyEmptyFolders(std::string_view name) const {
    Result<DirHandle> folder = OpenFolder(name);
    if (!folder) return folder.error();
    Result<std::vector<std::string>> names = folder->List();
    if (!names) return names.error();
    for (const std::string& child : *names) {
        Result<EntryKind> kind = folder->Kind(child);
        if (!kind) return kind.error();
        if (*kind != EntryKind::Folder) return false;
        Result<bool> empty = folder->HoldsOnlyEmptyFolders(child);
        if (!empty || !*empty) return empty;
    }
    return true;
}

Result<std::vector<std::string>> DirHandle::List() const {
    // readdir consumes the descriptor it is given: hand it a copy.
    const int copy = ::openat(fd_, ".", kDirFlags);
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

Result<FilePlace> PlaceBeneath(const DirHandle& root, std::string_view rel, bool makeFolders) {
    std::vector<std::string_view> elements = Elements(rel);
    if (elements.empty()) return Error("path " + cornice::Quoted(rel) + " names no file");
    Result<DirHandle> dir = root.OpenFolder(".");
    if (!dir) return dir.error();
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
        Result<DirHandle> next =
            makeFolders ? dir->OpenOrMakeFolder(elements[i]) : dir->OpenFolder(elements[i]);
        if (!next) return next.error();
        *dir = std::move(*next);
    }
    return FilePlace{std::move(*dir), std::string(elements.back())};
}

Result<FilePlace> PlaceAt(const std::string& path) {
    Result<DirHandle> dir = DirHandle::Open(DirName(path));
    if (!dir) return dir.error();
    return FilePlace{std::move(*dir), BaseName(path)};
}

}  // namespace services::repository
