#include "cmds/cubbo-daemon/update_action.h"

#include "cmds/cubbo-daemon/cubbo_service_start.h"
#include "cmds/cubbo-daemon/print_error.h"
#include "services/repository/rebase.h"
#include "services/repository/repo.h"

namespace cubbo_daemon {

bool RunUpdateAction(RepoWatcher& watcher, std::size_t position) {
    std::optional<LocalAsset> asset = watcher.AssetAt(position);
    if (!asset) return false;

    auto repo = services::repository::OpenRepo(asset->Path);
    if (!repo) {
        PrintError(repo.error());
        return false;
    }
    // No time limit here: a rebase downloads file contents, which may take long.
    auto service = startCubboService(getServerURL(*repo));
    if (!service) {
        PrintError(service.error());
        return false;
    }
    auto rebased = services::repository::Rebase(*repo, **service,
                                                services::repository::SwitchType::HardSwitch);
    if (!rebased) {
        PrintError(rebased.error());
        return false;
    }
    watcher.MarkCurrent(position, asset->Path, repo->BaseIndex.RevisionId);
    return true;
}

}  // namespace cubbo_daemon
