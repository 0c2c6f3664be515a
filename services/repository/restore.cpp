#include "services/repository/restore.h"

#include "services/repository/confined_dir.h"
#include "services/repository/file_utils.h"
#include "services/repository/store_recovery.h"
#include "services/repository/working_copy_lock.h"

namespace services::repository {

using cornice::Result;

namespace {

// Removes the store entry at path (nothing there is fine).
Result<void> RemoveEntry(const std::string& path) {
    Result<FilePlace> place = PlaceAt(path);
    if (!place) return place.error();
    return place->dir->RemoveFile(place->name);
}

}  // namespace

Result<void> Restore(const Repo& repo, const std::string& filePath) {
    auto lock = WorkingCopyLock::Take(repo);
    if (!lock) return lock.error();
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
    // A replaced file keeps its permission bits. The entry is checked as it is copied: this is
    // the command a user runs to get the base's bytes back, so it must never put back others.
    CopyOptions checked;
    checked.expectedSha256 = entry->second;
    Result<void> copied = copyFileContent(std::move(*place), *src, checked);
    if (!copied && copied.error().Is(kErrChangedWhileCopied)) {
        (void)RemoveEntry(*src);
        return cornice::Error("the stored base content of '" + filePath +
                                  "' is damaged; it was removed, and the next update downloads "
                                  "it again. The file was left as it was",
                              kErrStoreEntryDamaged);
    }
    return copied;
}

}  // namespace services::repository
