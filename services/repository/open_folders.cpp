#include "services/repository/open_folders.h"

#include "services/repository/paths.h"

namespace services::repository {

using cornice::Result;

namespace {

// A relative file path split at its last separator: the folder ("" at the root) and the name.
struct FolderAndName {
    std::string_view folder, name;
};
FolderAndName Split(std::string_view rel) {
    std::size_t nameStart = rel.size();
    while (nameStart > 0 && !IsPathSeparator(rel[nameStart - 1])) --nameStart;
    std::size_t folderEnd = nameStart;
    while (folderEnd > 0 && IsPathSeparator(rel[folderEnd - 1])) --folderEnd;
    return {rel.substr(0, folderEnd), rel.substr(nameStart)};
}

bool IsWithin(std::string_view path, std::string_view folder) {
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || IsPathSeparator(path[folder.size()]);
}

}  // namespace

OpenFolders::OpenFolders(const DirHandle& root, std::size_t keep)
    : root_(root), keep_(keep == 0 ? 1 : keep) {}

Result<FilePlace> OpenFolders::PlaceBeneath(std::string_view rel, bool makeFolders) {
    const auto [folder, name] = Split(rel);
    // Anything but a plain name is left to PlaceBeneath as it is.
    if (name.empty() || name == "." || name == "..") {
        return services::repository::PlaceBeneath(root_, rel, makeFolders);
    }
    {
        std::lock_guard lock(mutex_);
        for (auto it = recent_.begin(); it != recent_.end(); ++it) {
            if (it->first != folder) continue;
            recent_.splice(recent_.begin(), recent_, it);
            return FilePlace{it->second, std::string(name)};
        }
    }
    // Opened outside the lock: another thread may open the same folder meanwhile, which only
    // costs a second handle.
    Result<FilePlace> place = services::repository::PlaceBeneath(root_, rel, makeFolders);
    if (!place) return place;
    std::lock_guard lock(mutex_);
    recent_.emplace_front(std::string(folder), place->dir);
    if (recent_.size() > keep_) recent_.pop_back();
    return place;
}

void OpenFolders::Forget(std::string_view rel) {
    std::lock_guard lock(mutex_);
    if (rel.empty()) {
        recent_.clear();
        return;
    }
    recent_.remove_if([rel](const Entry& entry) { return IsWithin(entry.first, rel); });
}

}  // namespace services::repository
