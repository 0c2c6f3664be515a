// `cubbo assets [--search WORDS] [--json]`: the server's assets, one line each: title, id and
// latest revision id ("-" while the asset has none), separated by tabs. What the server sent is
// shown escaped (terminal_text.h): a title can neither drive the terminal nor add a line or a
// column; --json gives the exact texts.

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/json_output.h"
#include "cmds/cubbo/terminal_text.h"
#include "services/appconfig/stored_token_service.h"

namespace cubbo_cli {

namespace {

struct AssetsOptions {
    std::optional<std::string> search;
    bool json = false;
};

void printJson(const std::vector<services::cubbo::Asset>& assets) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& asset : assets) {
        const auto& latest = asset.GetLatest();
        list.push_back({{"id", asset.GetId()},
                        {"title", asset.GetTitle()},
                        {"latestRevision", latest ? nlohmann::ordered_json(latest->GetId())
                                                  : nlohmann::ordered_json(nullptr)}});
    }
    nlohmann::ordered_json out = JsonObject();
    out["assets"] = std::move(list);
    PrintJson(out);
}

void printText(const std::vector<services::cubbo::Asset>& assets) {
    for (const auto& asset : assets) {
        const auto& latest = asset.GetLatest();
        std::cout << TerminalSafe(asset.GetTitle()) << "\t" << TerminalSafe(asset.GetId()) << "\t"
                  << (latest ? TerminalSafe(latest->GetId()) : "-") << "\n";
    }
}

int runAssets(const GlobalOptions& global, const AssetsOptions& options) {
    const std::string server = ChosenServer(global);
    auto service = services::appconfig::ServiceWithStoredToken(server);
    if (!service) return Fail(service.error(), server);
    auto assets =
        options.search ? (*service)->SearchAssets(options.search) : (*service)->ListAssets();
    if (!assets) return Fail(assets.error(), server);
    if (options.json) {
        printJson(*assets);
    } else {
        printText(*assets);
    }
    return kExitOk;
}

}  // namespace

void AddAssetsCommand(CLI::App& app, Context& ctx) {
    auto options = std::make_shared<AssetsOptions>();
    CLI::App* cmd = AddCommand(app, ctx, "assets", "List the assets of the server",
                               {"cubbo assets", "cubbo assets --search oak --json"},
                               [&ctx, options] { return runAssets(ctx.global, *options); });
    cmd->add_option("--search", options->search, "only the assets matching WORDS")
        ->type_name("WORDS");
    cmd->add_flag("--json", options->json, "print the assets as one JSON object");
}

}  // namespace cubbo_cli
