/*
 * Compares two revision indexes and gives each file key and dependency name of either side a
 * status, with helpers that turn a status into text. The comparison walks one side for new,
 * changed and equal entries, then the other for what is left over.
 */
#include "services/repository/index_diff.h"

#include <utility>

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
    // Reached for values outside the four names: 7 gives "7".
    return std::to_string(static_cast<int>(status));
}

std::string DiffStatusJson(DiffStatus status) {
    // The texts hold only letters and digits, so no escaping is needed.
    return "\"" + DiffStatusText(status) + "\"";
}

RevisionsDiff NewRevisionsDiff() {
    return RevisionsDiff{};
}

RevisionsDiff IndexDiff(RevisionIndex mine, RevisionIndex yours) {
    RevisionsDiff diff = NewRevisionsDiff();
    // From here on the parameters are moved from, so the loops must use diff.Mine and diff.Yours.
    diff.Mine = std::move(mine);
    diff.Yours = std::move(yours);

    for (const auto& [key, hash] : diff.Mine.Files) {
        auto theirs = diff.Yours.Files.find(key);
        const DiffStatus status = theirs == diff.Yours.Files.end() ? StatusNew
                                  : theirs->second == hash         ? StatusUntouched
                                                                   : StatusModified;
        // Keys come in order: each one goes at the end.
        diff.FilesStatus.emplace_hint(diff.FilesStatus.end(), key, status);
    }
    // try_emplace keeps the statuses set above. With mine {a:1, b:2} and yours {b:3, c:4}, a is
    // New, b is Modified and only c becomes Removed here.
    for (const auto& [key, hash] : diff.Yours.Files) {
        diff.FilesStatus.try_emplace(key, StatusRemoved);
    }

    for (const auto& [name, dep] : diff.Mine.Deps) {
        auto theirs = diff.Yours.Deps.find(name);
        if (theirs == diff.Yours.Deps.end()) {
            diff.DepsStatus[name] = StatusNew;
        } else {
            bool same = theirs->second.Id == dep.Id && theirs->second.RevisionId == dep.RevisionId;
            diff.DepsStatus[name] = same ? StatusUntouched : StatusModified;
        }
    }
    for (const auto& [name, dep] : diff.Yours.Deps) {
        diff.DepsStatus.try_emplace(name, StatusRemoved);
    }
    return diff;
}

}  // namespace services::repository
