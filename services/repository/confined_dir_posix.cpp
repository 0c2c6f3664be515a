// The POSIX side of DirHandle: a descriptor of the folder and the *at calls relative to it,
// O_NOFOLLOW wherever a name is opened.

#include "services/repository/confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <string>

#include "services/repository/temp_file.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

// O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor out
// of programs this process starts. O_NOFOLLOW is not included because Open follows links;
// OpenFolder adds it.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Expects a mode read without following links, otherwise Link could not come out. Sockets, pipes
// and devices become Other.
EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

// Adds kErrExists for EEXIST, the tag OpenOrMakeFolder tests for when someone else made the folder
// first; the message stays the same.
Error Failed(const DirHandle& dir, std::string_view op, std::string_view name, int err) {
    Error e = ErrnoError(op, dir.PathOf(name), err);
    if (err == EEXIST) return Error(e.message(), kErrExists);
    return e;
}

}  // namespace

Result<DirHandle> DirHandle::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), kDirFlags);
    if (fd < 0) return ErrnoError("open", path, errno);
    return DirHandle(fd, path);
}

void DirHandle::Close() {
    // Descriptor 0 is valid, so only negative values count as closed. The reset below makes a
    // second Close do nothing.
    if (native_ >= 0) ::close(native_);
    native_ = kClosed;
}

Result<EntryKind> DirHandle::Kind(std::string_view name) const {
    struct stat st {};
    if (::fstatat(native_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing entry is an answer here, while Status reports it as an error.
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
    // Other kinds keep the default stamp, so check the kind before using it.
    if (status.kind == EntryKind::File) status.stamp = StampOf(st);
    return status;
}

std::optional<unsigned> DirHandle::FileMode(std::string_view name) const {
    struct stat st {};
    if (::fstatat(native_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // Drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes 0644.
    return static_cast<unsigned>(st.st_mode & 07777);
}

Result<DirHandle> DirHandle::OpenFolder(std::string_view name) const {
    const std::string child = PathOf(name);
    // O_NOFOLLOW guards only the last element of a path, so name must be a single element for the
    // rule against links to hold.
    const int fd = ::openat(native_, std::string(name).c_str(), kDirFlags | O_NOFOLLOW);
    if (fd >= 0) return DirHandle(fd, child);
    // Saved first, because the calls below may overwrite errno.
    const int err = errno;
    // A link or a plain file in the folder's place shows up as one of these two codes. Kind is
    // asked only to word the message; the open has already been refused, whatever it finds now.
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
    // O_CREAT with O_EXCL checks and creates in one step, so two processes can't both succeed in
    // creating the same name.
    const int fd = ::openat(native_, std::string(name).c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Failed(*this, "open", name, errno);
    return fd;
}

#ifdef O_TMPFILE
namespace {

// How an unnamed file gets its name. Naming it by its descriptor (AT_EMPTY_PATH) needs a
// capability most users lack; naming it by its /proc entry works for everyone who has /proc.
// The first refusal of the former switches the process to the latter for good.
std::atomic<bool> linkByDescriptor{true};

// Looked up once and remembered for the life of the process.
bool ProcFdAvailable() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

}  // namespace
#endif

Result<std::optional<int>> DirHandle::CreateUnnamedFile(unsigned mode) const {
#ifdef O_TMPFILE
    if (!ProcFdAvailable()) return std::optional<int>();
    // O_EXCL must stay out here: combined with O_TMPFILE it would forbid linking the file to a
    // name later.
    const int fd = ::openat(native_, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
    if (fd >= 0) return std::optional<int>(fd);
    // File systems without unnamed files refuse them in one of these ways.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::optional<int>();
    return ErrnoError("open a new file in", path(), errno);
#else
    (void)mode;
    return std::optional<int>();
#endif
}

Result<void> DirHandle::LinkUnnamedFile(int fd, std::string_view name) const {
#ifdef O_TMPFILE
    const std::string target(name);
    // Relaxed order is enough, as the flag guards no other data: a thread that still sees the old
    // value merely tries the first way once more.
    if (linkByDescriptor.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", native_, target.c_str(), AT_EMPTY_PATH) == 0) return cornice::Ok();
        // Without the capability, the call fails as if the file had no name to link.
        if (errno != ENOENT && errno != EPERM) return Failed(*this, "link", name, errno);
        // ENOENT can also have another cause; then the second way below fails too and its error is
        // reported.
        linkByDescriptor.store(false, std::memory_order_relaxed);
    }
    const std::string byProc = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry, such as "/proc/self/fd/7" for descriptor 7, is itself a symbolic link.
    // AT_SYMLINK_FOLLOW makes linkat name the open file behind it instead of that link.
    if (::linkat(AT_FDCWD, byProc.c_str(), native_, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return Failed(*this, "link", name, errno);
    }
    return cornice::Ok();
#else
    (void)fd;
    return Error("link " + PathOf(name) + ": unnamed files are not supported here");
#endif
}

Result<void> DirHandle::Rename(std::string_view from, const DirHandle& dest,
                               std::string_view to) const {
    // A link at either name is renamed or replaced itself, not followed. Both folders must be on
    // one file system, otherwise the call fails.
    if (::renameat(native_, std::string(from).c_str(), dest.native_, std::string(to).c_str()) != 0) {
        return ErrnoError("rename " + PathOf(from) + " to", dest.PathOf(to), errno);
    }
    return cornice::Ok();
}

Result<void> DirHandle::MakeLink(std::string_view name, const std::string& target) const {
    // The target is stored as text and not checked; a relative one is resolved from the folder
    // that holds the link.
    if (::symlinkat(target.c_str(), native_, std::string(name).c_str()) != 0) {
        return ErrnoError("symlink " + target, PathOf(name), errno);
    }
    return cornice::Ok();
}

Result<void> DirHandle::RemoveFile(std::string_view name) const {
    // Without AT_REMOVEDIR this refuses a folder, so RemoveAll has to send folders to
    // RemoveFolder.
    if (::unlinkat(native_, std::string(name).c_str(), 0) != 0 && errno != ENOENT) {
        return ErrnoError("remove", PathOf(name), errno);
    }
    return cornice::Ok();
}

Result<void> DirHandle::RemoveFolder(std::string_view name) const {
    // Unlike in RemoveFile, a missing name is an error here, and so is a folder that still holds
    // something.
    if (::unlinkat(native_, std::string(name).c_str(), AT_REMOVEDIR) != 0) {
        return ErrnoError("remove", PathOf(name), errno);
    }
    return cornice::Ok();
}

namespace {

std::optional<EntryKind> KindOfType(unsigned char type) {
    switch (type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Folder;
        case DT_LNK: return EntryKind::Link;
        case DT_UNKNOWN: return std::nullopt;  // the file system leaves it to a look at the entry
        default: return EntryKind::Other;
    }
}

}  // namespace

Result<std::optional<std::vector<ListedEntry>>> DirHandle::ListEntriesUpTo(
    std::size_t limit) const {
    // readdir consumes the descriptor it is given: hand it a copy.
    const int copy = ::openat(native_, ".", kDirFlags);
    // Opening "." anew gives the listing its own read position. A dup would share one with
    // native_, and a second listing would begin where the first ended.
    if (copy < 0) return ErrnoError("open", path_, errno);
    // On success dir owns the descriptor and closedir closes it; only on failure must it be closed
    // by hand.
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        const int err = errno;
        ::close(copy);
        return ErrnoError("open", path_, err);
    }
    // Starts as a list without entries, which is what an empty folder returns; no list at all
    // means the limit was passed.
    std::optional<std::vector<ListedEntry>> entries(std::in_place);
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before every call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view n = entry->d_name;
        if (n != "." && n != "..") {
            // Tested before adding, so exactly limit entries still pass: with a limit of 2, the
            // third entry drops the list. "." and ".." are not counted.
            if (entries->size() == limit) {
                entries.reset();
                break;
            }
            entries->push_back({std::string(n), KindOfType(entry->d_type)});
        }
        errno = 0;
    }
    // Taken before closedir, which may change errno.
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return ErrnoError("readdir", path_, err);
    return entries;
}

Result<std::vector<ListedEntry>> DirHandle::ListEntries() const {
    Result<std::optional<std::vector<ListedEntry>>> entries =
        ListEntriesUpTo(std::numeric_limits<std::size_t>::max());
    if (!entries) return entries.error();
    // The inner optional holds a list here, since no folder can exceed the limit passed above.
    return std::move(**entries);
}

Result<std::vector<std::string>> DirHandle::List() const {
    Result<std::vector<ListedEntry>> entries = ListEntries();
    if (!entries) return entries.error();
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (ListedEntry& entry : *entries) names.push_back(std::move(entry.name));
    return names;
}

}  // namespace services::repository
