// `cubbo saved [--json]`: the local versions that updates saved aside before replacing or
// removing them, oldest update first. `cubbo restore --saved ID PATH` puts one back.

#include <iostream>
#include <memory>
#include <string>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/json_output.h"
#include "cmds/cubbo/working_copy.h"
#include "services/repository/saved_versions.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

int runSaved(bool json) {
    auto repo = OpenWorkingCopy();
    if (!repo) return Fail(repo.error());
    // Neither form sorts the result: both print the versions in the order this call returns them.
    auto saved = repository::ListSavedVersions(*repo);
    if (!saved) return Fail(saved.error());
    if (json) {
        nlohmann::ordered_json versions = nlohmann::ordered_json::array();
        for (const auto& version : *saved) {
            // "path" says where the file belongs, "savedAs" where the kept copy lies. The text
            // form leaves the copy's place out, since the id and the path are what restore takes.
            versions.push_back({{"id", version.id},
                                {"path", repository::FileRelPath(version.key)},
                                {"savedAs", RootRelative(*repo, version.path)}});
        }
        nlohmann::ordered_json out = JsonObject();
        out["saved"] = std::move(versions);
        PrintJson(out);
        return kExitOk;
    }
    // Only the text form says that there is nothing; the JSON form prints an empty "saved" array
    // in that case.
    if (saved->empty()) std::cout << "no saved versions\n";
    for (const auto& version : *saved) {
        std::cout << version.id << "  " << DisplayPath(*repo, version.key) << "\n";
    }
    return kExitOk;
}

}  // namespace

void AddSavedCommand(CLI::App& app, Context& ctx) {
    // Shared with the callback, because the flag is filled in during parsing, when this function's
    // locals are gone. add_flag binds to the same bool that the callback later reads.
    auto json = std::make_shared<bool>(false);
    CLI::App* cmd =
        AddCommand(app, ctx, "saved", "List the local versions that updates saved aside",
                   {"cubbo saved", "cubbo restore --saved 20260316T154512Z textures/wood.png"},
                   [json] { return runSaved(*json); });
    cmd->add_flag("--json", *json, "print the saved versions as one JSON object");
}

}  // namespace cubbo_cli
