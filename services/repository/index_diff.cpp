#include "services/repository/index_diff.h"

namespace services::repository {

std::string DiffStatusText(DiffStatus status) {
    switch (status) {
        case StatusNew:
            return "New";
        case StatusRemoved:
            return "Removed";
        case StatusModified:
            return "Modified";
        case StatusUntouched:
            return "Untouched";
    }
    return std::to_string(static_cast<int>(status));
}

std::string DiffStatusJson(DiffStatus status) {
    // The texts hold only letters and digits, so no escaping is needed.
    return "\"" + DiffStatusText(status) + "\"";
}

RevisionsDiff NewRevisionsDiff() {
    return RevisionsDiff{};
}

RevisionsDiff IndexDiff(const RevisionIndex& mine, const RevisionIndex& yours) {
    RevisionsDiff diff = NewRevisionsDiff();
    diff.Mine = mine;
    diff.Yours = yours;

    for (const auto& [key, hash] : mine.Files) {
        auto theirs = yours.Files.find(key);
        if (theirs == yours.Files.end()) {
            diff.FilesStatus[key] = StatusNew;
        } else {
            diff.FilesStatus[key] = theirs->second == hash ? StatusUntouched : StatusModified;
        }
    }
    for (const auto& [key, hash] : yours.Files) {
        diff.FilesStatus.try_emplace(key, StatusRemoved);
    }

    for (const auto& [name, dep] : mine.Deps) {
        auto theirs = yours.Deps.find(name);
        if (theirs == yours.Deps.end()) {
            diff.DepsStatus[name] = StatusNew;
        } else {
            bool same = theirs->second.Id == dep.Id && theirs->second.RevisionId == dep.RevisionId;
            diff.DepsStatus[name] = same ? StatusUntouched : StatusModified;
        }
    }
    for (const auto& [name, dep] : yours.Deps) {
        diff.DepsStatus.try_emplace(name, StatusRemoved);
    }
    return diff;
}

}  // namespace services::repository
