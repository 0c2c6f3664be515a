#include "services/repository/switch_to_index.h"

#include <algorithm>
#include <string>

#include "services/repository/confined_dir.h"
#include "services/repository/dependencies.h"
#include "services/repository/file_utils.h"
#include "services/repository/paths.h"
#include "services/repository/working_copy_index.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

// The conflict table. "Incoming" is the key's status in the new index against the base,
// "current" its status in the working tree against the base (absent: neither has the key).
// "Same hash" compares the working tree's hash of the key with the new index's hash.
//
//   Incoming  | Current                  | Recorded        | HardSwitch | SoftSwitch
//   ----------+--------------------------+-----------------+------------+-----------
//   Untouched | any                      | -               | -          | -
//   New       | absent                   | -               | copy       | copy
//   New       | New, same hash           | -               | copy       | copy
//   New       | New, other hash          | BothModified    | copy       | -
//   Modified  | Untouched                | -               | copy       | copy
//   Modified  | Modified, same hash      | -               | copy       | copy
//   Modified  | Modified, other hash     | BothModified    | copy       | -
//   Modified  | Removed                  | -               | copy       | copy
//   Removed   | Untouched                | -               | delete     | delete
//   Removed   | Modified                 | RemovedByRemote | delete     | -
//   Removed   | Removed                  | -               | delete     | delete
//
// "copy" writes the content store entry of the new hash over the working file (creating its
// folders); "delete" removes the working file and leaves emptied folders in place. A delete that
// finds no file counts as done: a retry after a partly applied switch meets every file the
// failed attempt already deleted. Under HardSwitch, the rows that record a conflict and still
// copy or delete first save the user's version (saved_versions.h). Only SoftSwitch keeps
// conflicting files; any other switch type acts as HardSwitch. Combinations missing from the table
// cannot arise from two diffs against the same base (a key new in one index is absent from the
// base, so the working tree can only have it as New or not at all); they do nothing.
SwitchDecision decideSwitch(DiffStatus incoming, std::optional<DiffStatus> current,
                            bool sameHashAsIncoming, SwitchType switchType) {
    const bool soft = switchType == SoftSwitch;
    const SwitchDecision nothing{ConflictRecord::Nothing, FileAction::Nothing};
    const SwitchDecision copy{ConflictRecord::Nothing, FileAction::Copy};
    const SwitchDecision remove{ConflictRecord::Nothing, FileAction::Delete};

    switch (incoming) {
        case StatusNew:
            if (!current) return copy;
            if (*current != StatusNew) return nothing;
            if (sameHashAsIncoming) return copy;
            return {ConflictRecord::BothModified, soft ? FileAction::Nothing : FileAction::Copy};
        case StatusModified:
            if (!current) return nothing;
            switch (*current) {
                case StatusUntouched:
                case StatusRemoved:
                    return copy;
                case StatusModified:
                    if (sameHashAsIncoming) return copy;
                    return {ConflictRecord::BothModified,
                            soft ? FileAction::Nothing : FileAction::Copy};
                default:
                    return nothing;
            }
        case StatusRemoved:
            if (!current) return nothing;
            switch (*current) {
                case StatusUntouched:
                case StatusRemoved:
                    return remove;
                case StatusModified:
                    return {ConflictRecord::RemovedByRemote,
                            soft ? FileAction::Nothing : FileAction::Delete};
                default:
                    return nothing;
            }
        default:
            return nothing;
    }
}

namespace {

// How deep a key lies: deeper files are removed first, so that their folders empty in order.
std::size_t Depth(const FileKey& key) {
    return static_cast<std::size_t>(std::count_if(key.begin(), key.end(), IsPathSeparator));
}

// Removes the working file of key. Only a regular file is removed: when a folder on the way or
// the file itself is missing, a link or anything else, the tracked file is not there and there
// is nothing to do (a retry meets every file a failed attempt already removed).
Result<void> deleteWorkingFile(const DirHandle& root, const FileKey& key) {
    Result<FilePlace> place = PlaceBeneath(root, FileRelPath(key), /*makeFolders=*/false);
    if (!place) {
        if (place.error().Is(kErrNotFound) || place.error().Is(kErrInTheWay)) return cornice::Ok();
        return place.error();
    }
    Result<EntryKind> kind = place->dir->Kind(place->name);
    if (!kind) return kind.error();
    if (*kind != EntryKind::File) return cornice::Ok();
    return place->dir->RemoveFile(place->name);
}

}  // namespace

Result<std::optional<WorkingFilePlace>> workingFilePlace(OpenFolders& folders, const FileKey& key) {
    const std::string rel = FileRelPath(key);
    Result<FilePlace> place = folders.PlaceBeneath(rel, /*makeFolders=*/true);
    if (!place) {
        if (place.error().Is(kErrInTheWay)) return std::optional<WorkingFilePlace>();
        return place.error();
    }
    Result<EntryKind> kind = place->dir->Kind(place->name);
    if (!kind) return kind.error();
    if (*kind == EntryKind::Folder) {
        Result<bool> empty = place->dir->HoldsOnlyEmptyFolders(place->name);
        if (!empty) return empty.error();
        if (!*empty) return std::optional<WorkingFilePlace>();
        folders.Forget(rel);
        if (Result<void> removed = place->dir->RemoveAll(place->name); !removed) {
            return removed.error();
        }
    } else if (*kind != EntryKind::File && *kind != EntryKind::Missing) {
        return std::optional<WorkingFilePlace>();
    }
    return std::optional<WorkingFilePlace>(
        WorkingFilePlace{std::move(*place), *kind != EntryKind::File});
}

Result<bool> writeWorkingFile(OpenFolders& folders, const FileKey& key, const std::string& src) {
    Result<std::optional<WorkingFilePlace>> place = workingFilePlace(folders, key);
    if (!place) return place.error();
    if (!*place) return false;
    CopyOptions options;
    options.replacesNothing = (*place)->missing;
    if (Result<void> copied = copyFileContent(std::move((*place)->place), src, options); !copied) {
        return copied.error();
    }
    return true;
}

Result<Conflicts> switchToIndex(Repo& repo, const services::cubbo::CubboService& service,
                                const RevisionIndex& index, SwitchType switchType,
                                DownloadSession& downloads) {
    auto current = WorkingCopyIndex(repo);
    if (!current) return current.error();

    const RevisionsDiff baseToNew = IndexDiff(index, repo.BaseIndex);
    const RevisionsDiff baseToCurrent = IndexDiff(*current, repo.BaseIndex);

    // Decide for every file first; nothing on disk changes until every decision is made.
    Conflicts conflicts;
    std::vector<FileKey> deletes, copies, overwritten;
    for (const auto& [key, incoming] : baseToNew.FilesStatus) {
        std::optional<DiffStatus> currentStatus;
        if (auto it = baseToCurrent.FilesStatus.find(key); it != baseToCurrent.FilesStatus.end()) {
            currentStatus = it->second;
        }
        bool sameHash = false;
        auto workingHash = current->Files.find(key);
        auto incomingHash = index.Files.find(key);
        if (workingHash != current->Files.end() && incomingHash != index.Files.end()) {
            sameHash = workingHash->second == incomingHash->second;
        }

        const SwitchDecision decision = decideSwitch(incoming, currentStatus, sameHash, switchType);
        if (decision.recorded == ConflictRecord::BothModified)
            conflicts.BothModified.push_back(key);
        if (decision.recorded == ConflictRecord::RemovedByRemote) {
            conflicts.RemovedByRemote.push_back(key);
        }
        // A recorded conflict that is still replaced or removed loses the user's version.
        if (decision.recorded != ConflictRecord::Nothing &&
            decision.action != FileAction::Nothing) {
            overwritten.push_back(key);
        }
        if (decision.action == FileAction::Delete) deletes.push_back(key);
        if (decision.action == FileAction::Copy) copies.push_back(key);
    }

    auto root = DirHandle::Open(repo.RootDir);
    if (!root) return root.error();
    auto saved = saveLocalVersions(repo, *root, overwritten);
    if (!saved) return saved.error();
    conflicts.Saved = std::move(*saved);

    // Copies out of the store are local and not counted, but each step is a point to cancel at.
    std::stable_sort(deletes.begin(), deletes.end(),
                     [](const FileKey& a, const FileKey& b) { return Depth(a) > Depth(b); });
    for (const FileKey& key : deletes) {
        if (auto polled = downloads.progress().Poll(); !polled) return polled.error();
        if (auto deleted = deleteWorkingFile(*root, key); !deleted) return deleted.error();
    }
    OpenFolders folders(*root);
    for (const FileKey& key : copies) {
        if (auto polled = downloads.progress().Poll(); !polled) return polled.error();
        auto src = repo.contentFilePath(index.Files.at(key));
        if (!src) return src.error();
        auto written = writeWorkingFile(folders, key, *src);
        if (!written) return written.error();
        if (!*written && std::find(conflicts.BothModified.begin(), conflicts.BothModified.end(),
                                   key) == conflicts.BothModified.end()) {
            conflicts.BothModified.push_back(key);
        }
    }

    bool depsChanged = false;
    for (const auto& [name, status] : baseToNew.DepsStatus) {
        if (status != StatusUntouched) depsChanged = true;
    }
    if (depsChanged) {
        if (auto installed = reinstallDependencies(repo, index, service, downloads); !installed) {
            return installed.error();
        }
    }
    return conflicts;
}

}  // namespace services::repository
