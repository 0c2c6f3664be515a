/*
 * Builds the operations the clone action runs on. Asking whether a server is trusted gathers the
 * list anew from the configuration file and the assets folder, so a changed file or a new working
 * copy counts at the next question. Starting the service yields a cloner that shares ownership of
 * it, so the service lives as long as the cloner does. The activities pointer is held without
 * ownership and must outlive the hooks and their cloners.
 */
#include "cmds/cubbo-daemon/actions_server_hooks.h"

#include <filesystem>
#include <system_error>

#include "cmds/cubbo-daemon/cubbo_service_start.h"
#include "cmds/cubbo-daemon/local_assets.h"
#include "cmds/cubbo-daemon/trusted_servers.h"
#include "cornice/core/open_url.h"
#include "services/appconfig/config_folder.h"
#include "services/repository/clone.h"
#include "services/repository/repo.h"

namespace cubbo_daemon {

std::vector<std::string> TrustedServers() {
    std::vector<std::string> servers;
    if (cornice::Result<std::string> file =
            services::appconfig::ConfigFilePath(kTrustedServersFileName)) {
        for (std::string& server : ReadTrustedServersFile(*file))
            servers.push_back(std::move(server));
    }
    // Without an assets folder the servers read from the file still count.
    cornice::Result<std::string> assets = localAssetsDir();
    if (!assets) return servers;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(*assets, ec)) {
        // is_directory follows links, so a link to a folder would pass it; the second test keeps
        // linked folders from adding their server.
        if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        if (cornice::Result<services::repository::Repo> repo =
                services::repository::OpenRepo(entry.path().string())) {
            // Two working copies of one server add its URL twice; nothing here removes duplicates.
            servers.push_back(getServerURL(*repo));
        }
    }
    return servers;
}

ActionsServerHooks DaemonActionsServerHooks(AssetActivities* activities) {
    ActionsServerHooks hooks;
    hooks.isTrustedServer = [](const std::string& serverURL) {
        return IsTrustedServer(serverURL, TrustedServers());
    };
    hooks.startCubboService =
        [activities](const std::string& serverURL) -> cornice::Result<ActionsServerHooks::Cloner> {
        auto service = startCubboService(serverURL);
        if (!service) return service.error();
        std::shared_ptr<services::cubbo::CubboService> shared = *service;
        return ActionsServerHooks::Cloner(
            [shared, activities](const std::string& root,
                                 const std::string& title) -> cornice::Result<void> {
                // A folder another activity is busy with is left alone (the clone would fail
                // on the existing folder anyway).
                const bool tracked =
                    activities != nullptr && activities->Begin(root, AssetActivity::Kind::Clone);
                // When Begin refused, the entry belongs to the other activity, so this clone must
                // not mark it running, report progress to it or end it.
                if (tracked) activities->SetRunning(root);
                services::repository::ProgressFunc progress;
                if (tracked) {
                    progress = [activities, root](const services::repository::TransferProgress& d) {
                        activities->SetProgress(root, d);
                        return true;
                    };
                }
                auto cloned = services::repository::Clone(
                    root, *shared, services::repository::FromAssetTitle(title), progress);
                // The web page hears of a failure; the row of a failed clone shows what the
                // watcher finds in the folder.
                if (tracked) activities->End(root, std::nullopt);
                // Checked only after End, so a failed clone does not leave its folder marked busy.
                if (!cloned) return cloned.error();
                return cornice::Ok();
            });
    };
    hooks.localAssetsDir = [] { return localAssetsDir(); };
    hooks.openURL = [](const std::string& url) { return cornice::OpenURL(url); };
    return hooks;
}

}  // namespace cubbo_daemon
