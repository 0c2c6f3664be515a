#include "cmds/cubbo-daemon/update_action.h"

#include "cmds/cubbo-daemon/cubbo_service_start.h"
#include "cmds/cubbo-daemon/print_error.h"
#include "services/repository/rebase.h"
#include "services/repository/repo.h"

namespace cubbo_daemon {

namespace {

cornice::Error printed(cornice::Error error) {
    PrintError(error);
    return error;
}

}  // namespace

cornice::Result<UpdateOutcome> RunUpdateAction(RepoWatcher& watcher, const std::string& path,
                                               const ServiceStarter& startService,
                                               const services::repository::ProgressFunc& progress) {
    // The folder was pressed while it was listed; it may have gone (or been renamed) since.
    if (!watcher.IsListed(path)) {
        return printed(
            cornice::Error("not updated: '" + path + "' is no longer a folder of the assets folder",
                           kErrNotListed));
    }
    auto repo = services::repository::OpenRepo(path);
    if (!repo) return printed(repo.error());
    // No time limit here: a rebase downloads file contents, which may take long. A server that
    // stops sending ends the transfer through the HTTP client's stall limit.
    auto service = startService(getServerURL(*repo));
    if (!service) return printed(service.error());
    auto rebased = services::repository::Rebase(
        *repo, **service, services::repository::SwitchType::HardSwitch, progress);
    if (!rebased) return printed(rebased.error());
    watcher.MarkCurrent(path, repo->BaseIndex.RevisionId);
    return UpdateOutcome{repo->BaseIndex.RevisionId, std::move(rebased->Saved)};
}

}  // namespace cubbo_daemon
