#include "services/repository/restore.h"

#include "services/repository/confined_dir.h"
#include "services/repository/file_utils.h"
#include "services/repository/store_recovery.h"

namespace services::repository {

cornice::Result<void> Restore(const Repo& repo, const std::string& filePath) {
    auto key = repo.fileKey(filePath);
    if (!key) return key.error();
    auto entry = repo.BaseIndex.Files.find(*key);
    if (entry == repo.BaseIndex.Files.end()) {
        return cornice::Error("file '" + filePath + "' not in index");
    }
    auto src = repo.contentFilePath(entry->second);
    if (!src) return src.error();
    if (auto recovered = RecoverStoreAfterRestart(repo); !recovered) return recovered.error();
    // Reached from the root folder by folder, never through a link inside the tree.
    auto root = DirHandle::Open(repo.RootDir);
    if (!root) return root.error();
    auto place = PlaceBeneath(*root, FileRelPath(*key), /*makeFolders=*/true);
    if (!place) return place.error();
    auto kind = place->dir->Kind(place->name);
    if (!kind) return kind.error();
    if (*kind != EntryKind::File && *kind != EntryKind::Missing) {
        return cornice::Error(
            place->path() + ": not a file; move it away to restore '" + filePath + "'",
            kErrInTheWay);
    }
    // A replaced file keeps its permission bits.
    return copyFileContent(std::move(*place), *src);
}

}  // namespace services::repository
