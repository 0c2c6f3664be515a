// `cubbo commit -m MESSAGE [--force] [--json]`: sends the working tree as a new revision of the
// asset and prints the revision's id. A working copy whose base is no longer the asset's latest
// revision must be updated first (or the commit forced), so that nobody's newer work is dropped.

#include <iostream>
#include <memory>
#include <string>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/interrupt.h"
#include "cmds/cubbo/json_output.h"
#include "cmds/cubbo/progress_line.h"
#include "cmds/cubbo/terminal_text.h"
#include "cmds/cubbo/working_copy.h"
#include "services/appconfig/stored_token_service.h"
#include "services/repository/commit.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

struct CommitOptions {
    std::string message;
    bool json = false, force = false;
};

int runCommit(const GlobalOptions& global, const CommitOptions& options) {
    auto repo = OpenWorkingCopy();
    if (!repo) return Fail(repo.error());
    const std::string server = ServerOf(*repo, global);
    auto service = services::appconfig::ServiceWithStoredToken(server);
    if (!service) return Fail(service.error(), server);
    InterruptScope interrupts;
    ProgressLine progress("Uploading", global.quiet || options.json);
    repository::CommitOptions commit;
    commit.progress = progress.Func();
    commit.force = options.force;
    auto revision = repository::CommitWorkingCopy(*repo, **service, options.message, commit);
    progress.Finish(revision.has_value());
    if (!revision) return Fail(revision.error(), server);
    if (options.json) {
        nlohmann::ordered_json out = JsonObject();
        out["revision"] = *revision;
        PrintJson(out);
    } else {
        std::cout << TerminalSafe(*revision) << "\n";
    }
    return kExitOk;
}

}  // namespace

void AddCommitCommand(CLI::App& app, Context& ctx) {
    auto options = std::make_shared<CommitOptions>();
    CLI::App* cmd =
        AddCommand(app, ctx, "commit", "Send the working tree to the server as a new revision",
                   {"cubbo commit -m \"Darker wood texture\""},
                   [&ctx, options] { return runCommit(ctx.global, *options); });
    cmd->add_option("-m,--message", options->message, "the revision's message")
        ->required()
        ->type_name("MESSAGE");
    cmd->add_flag("--json", options->json, "print the new revision's id as one JSON object");
    cmd->add_flag("--force", options->force,
                  "commit even when the asset has a newer revision than the working copy's "
                  "base (the new revision then leaves out that revision's changes)");
}

}  // namespace cubbo_cli
