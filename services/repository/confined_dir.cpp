/*
 * Walks and changes folder trees through open folder handles, so that each step names one entry
 * relative to a folder already held open. The make-if-missing open, the recursive removal and the
 * emptiness check are built from the platform side's primitives and make no system calls
 * themselves. PlaceBeneath turns a relative path into the open folder holding the file plus its
 * last name, descending one element at a time. PlaceAt does so for a path opened as a whole, and
 * KindAt and MakeFolderAt build on it. Error tags steer the few failures that are handled; the
 * others go back to the caller.
 */
#include "services/repository/confined_dir.h"

#include "cornice/core/quoting.h"
#include "services/repository/paths.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

// The elements of a relative path, empty and "." ones dropped.
std::vector<std::string_view> Elements(std::string_view rel) {
    // The views point into rel's text, which must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // One step past the end closes the last element like the others: "a//./b" gives "a" and "b",
    // while "" and "." give nothing.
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

Error InTheWay(const std::string& path, EntryKind kind) {
    const char* what = kind == EntryKind::Link   ? "a link"
                       : kind == EntryKind::File ? "a file"
                                                 : "not a folder";
    return Error(path + ": " + what + " is in the way of a folder", kErrInTheWay);
}

DirHandle::DirHandle(DirHandle&& other) noexcept
    : native_(other.native_), path_(std::move(other.path_)) {
    // Without this the moved-from object's destructor would close the handle now owned here.
    other.native_ = kClosed;
}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
    // On self-assignment Close would drop the very handle about to be taken over.
    if (this != &other) {
        Close();
        native_ = other.native_;
        path_ = std::move(other.path_);
        other.native_ = kClosed;
    }
    return *this;
}

DirHandle::~DirHandle() {
    Close();
}

std::string DirHandle::PathOf(std::string_view name) const {
    return JoinPath({path_, name});
}

Result<DirHandle> DirHandle::OpenOrMakeFolder(std::string_view name) const {
    Result<DirHandle> opened = OpenFolder(name);
    if (opened || !opened.error().Is(kErrNotFound)) return opened;
    // Made by someone else meanwhile is as good.
    if (Result<void> made = MakeFolder(name); !made && !made.error().Is(kErrExists)) {
        return made.error();
    }
    // Opened by the same rules as before: what someone else put there may be a link or a file,
    // which OpenFolder refuses.
    return OpenFolder(name);
}

// Works depth first, since RemoveFolder takes only an empty folder. The first failure ends it, and
// what was removed until then stays removed.
Result<void> DirHandle::RemoveAll(std::string_view name) const {
    Result<EntryKind> kind = Kind(name);
    if (!kind) return kind.error();
    if (*kind == EntryKind::Missing) return cornice::Ok();
    // A link ends here too: the link itself goes and its target stays.
    if (*kind != EntryKind::Folder) return RemoveFile(name);
    // Should a link have replaced the folder since the look above, this open refuses it.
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
        // Passes on a failure as well as a false, so one file at any depth settles the answer.
        if (!empty || !*empty) return empty;
    }
    return true;
}

Result<FilePlace> PlaceBeneath(const DirHandle& root, std::string_view rel, bool makeFolders) {
    std::vector<std::string_view> elements = Elements(rel);
    if (elements.empty()) return Error("path " + cornice::Quoted(rel) + " names no file");
    // Callers check their paths first; this walk must stay beneath root whatever it is given.
    for (std::string_view e : elements) {
        if (e == ".." || HasNul(e)) {
            return Error("path " + cornice::Quoted(rel) + " is refused beneath " + root.path() +
                         ": it holds a \"..\" element or a NUL character");
        }
    }
    auto openFolder = [makeFolders](const DirHandle& parent, std::string_view name) {
        return makeFolders ? parent.OpenOrMakeFolder(name) : parent.OpenFolder(name);
    };
    // A file right under root needs a handle of root's own; a deeper one starts at root's child.
    Result<DirHandle> dir =
        elements.size() == 1 ? root.OpenFolder(".") : openFolder(root, elements.front());
    if (!dir) return dir.error();
    // Stops before the last element, the file's name: for "a/b/c.txt" the first open took "a",
    // this loop opens "b", and "c.txt" remains. Each move into dir closes the parent's handle.
    for (std::size_t i = 1; i + 1 < elements.size(); ++i) {
        Result<DirHandle> next = openFolder(*dir, elements[i]);
        if (!next) return next.error();
        *dir = std::move(*next);
    }
    return FilePlace{std::make_shared<const DirHandle>(std::move(*dir)),
                     std::string(elements.back())};
}

Result<FilePlace> PlaceAt(const std::string& path) {
    Result<DirHandle> dir = DirHandle::Open(DirName(path));
    if (!dir) return dir.error();
    return FilePlace{std::make_shared<const DirHandle>(std::move(*dir)), BaseName(path)};
}

Result<EntryKind> KindAt(const std::string& path) {
    // A root is its own parent, so there is no name to look up in a folder; opening it answers
    // instead.
    if (DirName(path) == path) {
        Result<DirHandle> root = DirHandle::Open(path);
        if (root) return EntryKind::Folder;
        if (root.error().Is(kErrNotFound)) return EntryKind::Missing;
        return root.error();
    }
    Result<FilePlace> place = PlaceAt(path);
    if (!place) {
        // Nothing can stand at a path whose parent is missing, so this is an answer, not a
        // failure.
        if (place.error().Is(kErrNotFound)) return EntryKind::Missing;
        return place.error();
    }
    return place->dir->Kind(place->name);
}

Result<void> MakeFolderAt(const std::string& path) {
    Result<FilePlace> place = PlaceAt(path);
    if (!place) return place.error();
    return place->dir->MakeFolder(place->name);
}

}  // namespace services::repository
