/*
 * Diffs an index built from the working tree against repo.BaseIndex; a failure to build it is
 * returned instead.
 */
#include "services/repository/status.h"

#include <utility>

#include "services/repository/working_copy_index.h"

namespace services::repository {

cornice::Result<RevisionsDiff> Status(const Repo& repo) {
    auto working = WorkingCopyIndex(repo);
    if (!working) return working.error();
    return IndexDiff(std::move(*working), repo.BaseIndex);
}

}  // namespace services::repository
