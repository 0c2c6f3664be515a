#pragma once

// Changing a folder tree without ever going through a symbolic link.
//
// A working tree is the user's: it may hold links, to folders inside it or anywhere else. A path
// text says nothing about them, so every change to a tree (creating, replacing, renaming,
// removing) is made relative to an open folder, and each folder on the way is opened from its
// parent by name, refusing a link. The root itself is opened by its path, links followed: a
// working copy may be reached through a link (a folder moved elsewhere and linked back).
//
// How the platform does this lives in confined_dir_posix.cpp (descriptors and the *at calls)
// and confined_dir_windows.cpp (handles and opens relative to a folder handle).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cornice/core/result.h"
#include "cornice/platform/system_error.h"
#include "services/repository/file_stamp.h"

namespace services::repository {

// Tag of the error when a link, a file or anything else that is not a folder stands where a
// folder is needed.
inline constexpr std::string_view kErrInTheWay = "repository.in_the_way";
// Tag of the error when the file or folder asked for, or a folder on the way, does not exist:
// the system's own, which every failed system call about a missing entry carries.
inline constexpr std::string_view kErrNotFound = cornice::platform::kNotFoundTag;
// Tag of the error when a new file or folder cannot be made because something has that name.
inline constexpr std::string_view kErrExists = "repository.exists";

enum class EntryKind { Missing, File, Folder, Link, Other };

// What stands at a name: its kind, and for a regular file its stamp.
struct EntryStatus {
    EntryKind kind = EntryKind::Missing;
    FileStamp stamp;
};

// An entry of a folder listing: its name, and its kind when the listing tells it.
struct ListedEntry {
    std::string name;
    std::optional<EntryKind> kind;
};

// The error for `kind` standing at path where a folder is needed (tagged kErrInTheWay).
cornice::Error InTheWay(const std::string& path, EntryKind kind);

// An open folder. Moving it moves the handle; it is closed when dropped.
class DirHandle {
  public:
    // Opens the folder at path; links in path are followed.
    static cornice::Result<DirHandle> Open(const std::string& path);

    DirHandle(DirHandle&& other) noexcept;
    DirHandle& operator=(DirHandle&& other) noexcept;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    ~DirHandle();

    // The folder's path as it was reached (for messages).
    const std::string& path() const { return path_; }
    // path() joined with name (for messages).
    std::string PathOf(std::string_view name) const;

    // What is at name, not following a link.
    cornice::Result<EntryKind> Kind(std::string_view name) const;
    // What is at name, not following a link; a missing entry fails ("lstat PATH: ...", tagged
    // kErrNotFound).
    cornice::Result<EntryStatus> Status(std::string_view name) const;
    // The permission bits of the regular file at name; none when there is no such file, and
    // always none on Windows, where files have no permission bits.
    std::optional<unsigned> FileMode(std::string_view name) const;

    // Opens the folder name. A missing one fails tagged kErrNotFound; a link or anything but a
    // folder fails tagged kErrInTheWay.
    cornice::Result<DirHandle> OpenFolder(std::string_view name) const;
    // The same, making the folder first (0755 before the process's mask) when it is missing.
    cornice::Result<DirHandle> OpenOrMakeFolder(std::string_view name) const;
    // Makes the folder name; fails tagged kErrExists when anything is there already.
    cornice::Result<void> MakeFolder(std::string_view name) const;

    // Creates the new file name (it must not exist: kErrExists; a link is not followed) for
    // writing, with permission bits `mode` before the process's mask; returns its descriptor (on
    // Windows one of the C runtime's, in binary mode).
    cornice::Result<int> CreateNewFile(std::string_view name, unsigned mode) const;
    // Creates a new file without a name in this folder, for writing, with permission bits
    // `mode` before the process's mask; LinkUnnamedFile names it once it is complete, and it
    // vanishes with its last descriptor if it never is. None where the system or the folder's
    // file system has no such files, or where they could not be named later (Windows; Linux
    // without /proc).
    cornice::Result<std::optional<int>> CreateUnnamedFile(unsigned mode) const;
    // Gives the unnamed file fd (from CreateUnnamedFile on this folder) the name `name`; fails
    // tagged kErrExists when something has that name already, replacing nothing.
    cornice::Result<void> LinkUnnamedFile(int fd, std::string_view name) const;
    // Renames the entry from to the name to in folder dest, replacing a file there.
    cornice::Result<void> Rename(std::string_view from, const DirHandle& dest,
                                 std::string_view to) const;
    // Creates a symbolic link name pointing to target, a folder (on Windows the link is a
    // folder link, and the system may refuse it to users without the right to make links).
    cornice::Result<void> MakeLink(std::string_view name, const std::string& target) const;

    // Removes the file or link name; nothing there is fine.
    cornice::Result<void> RemoveFile(std::string_view name) const;
    // Removes the empty folder name.
    cornice::Result<void> RemoveFolder(std::string_view name) const;
    // Removes name with everything in it; links are removed, not followed; nothing there is fine.
    cornice::Result<void> RemoveAll(std::string_view name) const;
    // True when the folder name holds no file, link or anything else but folders that are empty
    // in the same sense.
    cornice::Result<bool> HoldsOnlyEmptyFolders(std::string_view name) const;

    // The names in this folder, without "." and "..", in no particular order.
    cornice::Result<std::vector<std::string>> List() const;
    // The same with what each entry is, where the listing tells without a look at the entry
    // itself (POSIX file systems that fill in the entry type); none where it does not.
    cornice::Result<std::vector<ListedEntry>> ListEntries() const;
    // The same, or nothing as soon as the folder turns out to hold more than `limit` entries:
    // for a caller to whom a long listing costs more than looking up the names it needs.
    cornice::Result<std::optional<std::vector<ListedEntry>>> ListEntriesUpTo(
        std::size_t limit) const;

  private:
#ifdef _WIN32
    using Native = void*;  // HANDLE
    static constexpr Native kClosed = nullptr;
#else
    using Native = int;
    static constexpr Native kClosed = -1;
#endif
    DirHandle(Native native, std::string path) : native_(native), path_(std::move(path)) {}
    void Close();

    Native native_ = kClosed;
    std::string path_;
};

// A file's place: the open folder that holds it and its name there. Places in one folder may
// share its handle (one open folder for the many files an operation writes there).
struct FilePlace {
    std::shared_ptr<const DirHandle> dir;
    std::string name;

    std::string path() const { return dir->PathOf(name); }
};

// The place of rel (a relative path, already known to stay inside root) under root, each folder
// on the way opened without following a link; with makeFolders, missing folders are made. A
// link or a file where a folder is needed fails tagged kErrInTheWay, a missing folder (without
// makeFolders) tagged kErrNotFound.
cornice::Result<FilePlace> PlaceBeneath(const DirHandle& root, std::string_view rel,
                                        bool makeFolders);

// The place of a path outside any working tree (the content store, the metadata file): its
// folder is opened by path, links followed.
cornice::Result<FilePlace> PlaceAt(const std::string& path);

// What is at path, not following a link at its last element (a root is a folder).
cornice::Result<EntryKind> KindAt(const std::string& path);
// Makes the folder path (its parent must exist); fails tagged kErrExists when anything is there.
cornice::Result<void> MakeFolderAt(const std::string& path);

}  // namespace services::repository
