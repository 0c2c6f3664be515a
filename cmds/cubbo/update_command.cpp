// `cubbo update [--soft] [--json]`: brings the working copy to the asset's latest revision and
// lists the conflicts, as paths relative to the current folder, and where the local version of
// each file the update replaced or removed was saved. Conflicts make the exit status
// kExitConflicts: the update is done, but the user has something to look at.

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/interrupt.h"
#include "cmds/cubbo/json_output.h"
#include "cmds/cubbo/progress_line.h"
#include "cmds/cubbo/working_copy.h"
#include "services/appconfig/stored_token_service.h"
#include "services/repository/rebase.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

struct UpdateOptions {
    bool soft = false, json = false;
};

std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

void printJson(const repository::Repo& repo, const repository::Conflicts& conflicts) {
    auto rootRelative = [](const std::vector<std::string>& keys) {
        nlohmann::ordered_json paths = nlohmann::ordered_json::array();
        for (const auto& key : sorted(keys)) paths.push_back(repository::FileRelPath(key));
        return paths;
    };
    nlohmann::ordered_json out = JsonObject();
    out["revision"] = repo.BaseIndex.RevisionId;
    out["conflicts"] = {{"bothModified", rootRelative(conflicts.BothModified)},
                        {"removedByRemote", rootRelative(conflicts.RemovedByRemote)}};
    nlohmann::ordered_json saved = nlohmann::ordered_json::array();
    for (const auto& version : conflicts.Saved) {
        saved.push_back({{"path", repository::FileRelPath(version.key)},
                         {"id", version.id},
                         {"savedAs", RootRelative(repo, version.path)}});
    }
    out["saved"] = std::move(saved);
    PrintJson(out);
}

void printText(const repository::Repo& repo, const repository::Conflicts& conflicts) {
    for (const auto& key : sorted(conflicts.BothModified)) {
        std::cout << "both modified: " << DisplayPath(repo, key) << "\n";
    }
    for (const auto& key : sorted(conflicts.RemovedByRemote)) {
        std::cout << "removed by remote: " << DisplayPath(repo, key) << "\n";
    }
    for (const auto& version : conflicts.Saved) {
        std::cout << "saved your version of " << DisplayPath(repo, version.key) << " as "
                  << DisplayAbsolute(version.path) << "\n";
    }
    if (!conflicts.Saved.empty()) {
        std::cerr << "hint: 'cubbo saved' lists the saved versions; 'cubbo restore --saved ID "
                     "PATH' puts one back\n";
    }
    // A soft update keeps every conflicting file; a hard one keeps those it could not write
    // because something of the user's stands in their place (a folder holding files, a link).
    if (conflicts.BothModified.size() + conflicts.RemovedByRemote.size() > conflicts.Saved.size()) {
        std::cerr << "hint: " << (conflicts.Saved.empty() ? "the" : "the other")
                  << " conflicting files were left as they are here; 'cubbo status' shows how "
                     "they differ from the new revision\n";
    }
}

int runUpdate(const GlobalOptions& global, const UpdateOptions& options) {
    auto repo = OpenWorkingCopy();
    if (!repo) return Fail(repo.error());
    const std::string server = ServerOf(*repo, global);
    auto service = services::appconfig::ServiceWithStoredToken(server);
    if (!service) return Fail(service.error(), server);
    InterruptScope interrupts;
    ProgressLine progress("Downloading", global.quiet || options.json);
    auto conflicts = repository::Rebase(
        *repo, **service, options.soft ? repository::SoftSwitch : repository::HardSwitch,
        progress.Func());
    progress.Finish(conflicts.has_value());
    if (!conflicts) return Fail(conflicts.error(), server);
    if (options.json) {
        printJson(*repo, *conflicts);
    } else {
        printText(*repo, *conflicts);
    }
    return conflicts->IsEmpty() ? kExitOk : kExitConflicts;
}

}  // namespace

void AddUpdateCommand(CLI::App& app, Context& ctx) {
    auto options = std::make_shared<UpdateOptions>();
    CLI::App* cmd =
        AddCommand(app, ctx, "update", "Bring the working copy to the asset's latest revision",
                   {"cubbo update", "cubbo update --soft"},
                   [&ctx, options] { return runUpdate(ctx.global, *options); });
    cmd->add_flag("--soft", options->soft, "keep the local version of files that conflict");
    cmd->add_flag("--json", options->json,
                  "print the new revision and the conflicts as one JSON object");
}

}  // namespace cubbo_cli
