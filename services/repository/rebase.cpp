/*
 * Takes the working copy lock before anything else, then fetches, switches the tree and records
 * the new base, returning at the first step that fails.
 */
#include "services/repository/rebase.h"

#include "services/repository/remote_index.h"
#include "services/repository/working_copy_lock.h"

namespace services::repository {

cornice::Result<Conflicts> Rebase(Repo& repo, const services::cubbo::CubboService& service,
                                  SwitchType switchType, const ProgressFunc& progress) {
    auto lock = WorkingCopyLock::Take(repo);
    if (!lock) return lock.error();
    DownloadSession downloads(progress);
    auto index = fetchLatestData(repo, service, downloads);
    if (!index) return index.error();
    auto conflicts = switchToIndex(repo, service, *index, switchType, downloads);
    if (!conflicts) return conflicts.error();

    // Set only after the switch, which is still given the repo with its old base; recorded
    // conflicts do not prevent it.
    repo.BaseIndex = std::move(*index);
    if (auto written = repo.writeRepoData(); !written) return written.error();
    return conflicts;
}

}  // namespace services::repository
