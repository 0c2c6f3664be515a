// `cubbo artifacts`: replaces the working copy's "artifacts" folder with the build artifacts of
// the base revision and prints their paths relative to the current folder.

#include <iostream>
#include <string>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/interrupt.h"
#include "cmds/cubbo/progress_line.h"
#include "cmds/cubbo/working_copy.h"
#include "services/appconfig/stored_token_service.h"
#include "services/repository/artifacts.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

int runArtifacts(const GlobalOptions& global) {
    auto repo = OpenWorkingCopy();
    if (!repo) return Fail(repo.error());
    const std::string server = ServerOf(*repo, global);
    auto service = services::appconfig::ServiceWithStoredToken(server);
    if (!service) return Fail(service.error(), server);
    InterruptScope interrupts;
    ProgressLine progress("Downloading artifacts", global.quiet);
    auto fetched = repository::FetchArtifacts(*repo, **service, progress.Func());
    progress.Finish(fetched.has_value());
    if (!fetched) return Fail(fetched.error(), server);
    for (const auto& path : *fetched) std::cout << DisplayRootRelative(*repo, path) << "\n";
    return kExitOk;
}

}  // namespace

void AddArtifactsCommand(CLI::App& app, Context& ctx) {
    AddCommand(app, ctx, "artifacts", "Fetch the build artifacts of the base revision",
               {"cubbo artifacts"}, [&ctx] { return runArtifacts(ctx.global); });
}

}  // namespace cubbo_cli
