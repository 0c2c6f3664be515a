#pragma once

// Comparing two indexes: which files and dependencies one side added, removed, changed or kept
// relative to the other.

#include <map>
#include <string>

#include "services/repository/repo.h"

namespace services::repository {

// The status of one entry in a comparison of "mine" against "yours".
enum DiffStatus : int {
    StatusNew = 0,        // in mine only
    StatusRemoved = 1,    // in yours only
    StatusModified = 2,   // in both, with different content
    StatusUntouched = 3,  // in both, with equal content
};

// "New", "Removed", "Modified", "Untouched"; any other value as its decimal number.
std::string DiffStatusText(DiffStatus status);
// The text form as a JSON string ("\"Modified\"").
std::string DiffStatusJson(DiffStatus status);

struct RevisionsDiff {
    std::map<FileKey, DiffStatus> FilesStatus;
    std::map<std::string, DiffStatus> DepsStatus;
    RevisionIndex Mine;
    RevisionIndex Yours;
};

RevisionsDiff NewRevisionsDiff();

// Compares mine (the newer side) against yours (the older side): every key and dependency
// name of either side gets a status. Both sides are kept in the result (move in what the caller
// no longer needs).
RevisionsDiff IndexDiff(RevisionIndex mine, RevisionIndex yours);

}  // namespace services::repository
