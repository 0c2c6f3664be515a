// `cubbo assets [--server URL] [--search TEXT]`: lists the server's assets, one line each:
// title, id and latest revision id ("-" while the asset has none), separated by tabs.

#include <iostream>
#include <optional>
#include <string>

#include "cmds/cubbo/commands.h"
#include "services/appconfig/token_file.h"
#include "services/cubbo/cubbo_service.h"
#include "services/cubbo/server_url.h"

namespace cubbo_cli {

namespace {

cornice::Result<std::vector<services::cubbo::Asset>> listAssets(
    const std::string& server, const std::optional<std::string>& search) {
    auto token = services::appconfig::ReadTokenFromConfig();
    if (!token) return token.error();
    services::cubbo::GraphQLOptions options;
    options.BaseURL = services::cubbo::ServerBaseURL(server);
    options.Token = std::move(*token);
    auto service = services::cubbo::NewCubboService(options);
    if (!service) return service.error();
    return search ? (*service)->SearchAssets(search) : (*service)->ListAssets();
}

}  // namespace

void AddAssetsCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus) {
    struct Options {
        std::string server;
        std::optional<std::string> search;
    };
    auto options = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("assets", "List the server's assets");
    cmd->add_option("--server", options->server,
                    "Cubbo server base URL (default http://127.0.0.1:8080)");
    cmd->add_option("--search", options->search, "Only the assets matching TEXT");
    cmd->callback([options, &global, &exitStatus] {
        auto assets =
            listAssets(options->server.empty() ? global.server : options->server, options->search);
        if (!assets) {
            std::cerr << assets.error().message() << "\n";
            exitStatus = 1;
            return;
        }
        for (const auto& asset : *assets) {
            const auto& latest = asset.GetLatest();
            std::cout << asset.GetTitle() << "\t" << asset.GetId() << "\t"
                      << (latest ? latest->GetId() : "-") << "\n";
        }
        exitStatus = 0;
    });
}

}  // namespace cubbo_cli
