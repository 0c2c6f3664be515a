#include "services/repository/switch_to_index.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "services/repository/dependencies.h"
#include "services/repository/file_utils.h"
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
// failed attempt already deleted. Only SoftSwitch keeps conflicting files; any other switch type
// acts as HardSwitch. Combinations missing from the table cannot arise from two diffs against
// the same base (a key new in one index is absent from the base, so the working tree can only
// have it as New or not at all); they do nothing.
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

// Removes the working file; a file that is already gone counts as removed.
Result<void> deleteWorkingFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return cornice::Ok();
    return Error("remove " + path + ": " + std::strerror(errno));
}

Result<void> applyToFile(const Repo& repo, const FileKey& key, const RevisionIndex& index,
                         FileAction action) {
    if (action == FileAction::Nothing) return cornice::Ok();
    auto dst = repo.FileAbsPath(key);
    if (!dst) return dst.error();
    if (action == FileAction::Delete) return deleteWorkingFile(*dst);
    auto src = repo.contentFilePath(index.Files.at(key));
    if (!src) return src.error();
    return copyFileContent(*dst, *src);
}

}  // namespace

Result<Conflicts> switchToIndex(Repo& repo, const services::cubbo::CubboService& service,
                                const RevisionIndex& index, SwitchType switchType,
                                DownloadSession& downloads) {
    auto current = WorkingCopyIndex(repo);
    if (!current) return current.error();

    const RevisionsDiff baseToNew = IndexDiff(index, repo.BaseIndex);
    const RevisionsDiff baseToCurrent = IndexDiff(*current, repo.BaseIndex);

    Conflicts conflicts;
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
        // Copies out of the store are local and not counted, but each is a point to cancel at.
        if (decision.action != FileAction::Nothing) {
            if (auto polled = downloads.progress().Poll(); !polled) return polled.error();
        }
        if (auto applied = applyToFile(repo, key, index, decision.action); !applied) {
            return applied.error();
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
