// `cubbo restore [--saved ID] PATH...`: puts back the base revision's content of files, named by
// paths relative to the current folder, or with --saved the local versions an update saved
// aside (`cubbo saved` lists them). Putting back a saved version over other content saves that
// content first.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/working_copy.h"
#include "services/repository/restore.h"
#include "services/repository/saved_versions.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

struct RestoreOptions {
    std::vector<std::string> paths;
    std::string saved;  // the id of an update's saved versions; empty: the base revision
};

int putBackSaved(const repository::Repo& repo, const std::string& id, const std::string& path) {
    auto key = repo.fileKey(path);
    if (!key) return Fail(key.error());
    auto keptAside = repository::PutBackSavedVersion(repo, id, *key);
    if (!keptAside) return Fail(keptAside.error());
    for (const auto& version : *keptAside) {
        std::cout << "saved your current version of " << DisplayPath(repo, version.key) << " as "
                  << DisplayAbsolute(version.path) << "\n";
    }
    return kExitOk;
}

int runRestore(const RestoreOptions& options) {
    auto repo = OpenWorkingCopy();
    if (!repo) return Fail(repo.error());
    for (const std::string& path : options.paths) {
        if (!options.saved.empty()) {
            if (int status = putBackSaved(*repo, options.saved, path); status != kExitOk) {
                return status;
            }
        } else if (auto restored = repository::Restore(*repo, path); !restored) {
            return Fail(restored.error());
        }
    }
    return kExitOk;
}

}  // namespace

void AddRestoreCommand(CLI::App& app, Context& ctx) {
    auto options = std::make_shared<RestoreOptions>();
    CLI::App* cmd = AddCommand(app, ctx, "restore", "Put back the base revision's content of files",
                               {"cubbo restore textures/wood.png", "cubbo restore ../README.md",
                                "cubbo restore --saved 20260316T154512Z textures/wood.png"},
                               [options] { return runRestore(*options); });
    cmd->add_option("PATH", options->paths, "files to restore, relative to the current folder")
        ->required()
        ->type_name("PATH");
    cmd->add_option("--saved", options->saved,
                    "put back the version an update saved aside under ID ('cubbo saved')")
        ->type_name("ID");
}

}  // namespace cubbo_cli
