// `cubbo restore PATH...`: puts back the base revision's content of files, named by paths
// relative to the current folder.

#include <memory>
#include <string>
#include <vector>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/working_copy.h"
#include "services/repository/restore.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

int runRestore(const std::vector<std::string>& paths) {
    auto repo = OpenWorkingCopy();
    if (!repo) return Fail(repo.error());
    for (const std::string& path : paths) {
        if (auto restored = repository::Restore(*repo, path); !restored) {
            return Fail(restored.error());
        }
    }
    return kExitOk;
}

}  // namespace

void AddRestoreCommand(CLI::App& app, Context& ctx) {
    auto paths = std::make_shared<std::vector<std::string>>();
    CLI::App* cmd = AddCommand(app, ctx, "restore", "Put back the base revision's content of files",
                               {"cubbo restore textures/wood.png", "cubbo restore ../README.md"},
                               [paths] { return runRestore(*paths); });
    cmd->add_option("PATH", *paths, "files to restore, relative to the current folder")
        ->required()
        ->type_name("PATH");
}

}  // namespace cubbo_cli
