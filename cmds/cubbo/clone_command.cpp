// `cubbo clone TITLE [DIR]`: a new working copy of the asset's latest revision.

#include <iostream>
#include <memory>
#include <string>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/interrupt.h"
#include "cmds/cubbo/progress_line.h"
#include "cmds/cubbo/working_copy.h"
#include "services/appconfig/stored_token_service.h"
#include "services/repository/clone.h"
#include "services/repository/paths.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

// Filled by CLI11 during parsing and read by runClone afterwards; dir stays empty when DIR is not
// given.
struct CloneOptions {
    std::string title, dir;
};

int runClone(const GlobalOptions& global, const CloneOptions& options) {
    // An omitted DIR falls back to the title, so 'cubbo clone "Oak Table"' aims at the folder "Oak
    // Table" under the current one. AddCloneCommand rejects an empty TITLE, so this is never an
    // empty path.
    auto target = repository::AbsPath(options.dir.empty() ? options.title : options.dir);
    if (!target) return Fail(target.error());
    // A clone killed before it could clean up left its folder: say so rather than "exists".
    if (HoldsUnfinishedClone(*target)) {
        return Fail(cornice::Error("'" + *target + "' holds a clone that did not finish",
                                   kErrUnfinishedClone));
    }
    // There is no working copy to ask yet, so the server comes from --server or the default, where
    // commit takes it from the working copy through ServerOf.
    const std::string server = ChosenServer(global);
    auto service = services::appconfig::ServiceWithStoredToken(server);
    if (!service) return Fail(service.error(), server);
    // Ctrl-C cancels the clone, which then removes the folder it made.
    InterruptScope interrupts;
    ProgressLine progress("Downloading", global.quiet);
    auto repo = repository::Clone(*target, **service, repository::FromAssetTitle(options.title),
                                  progress.Func());
    // The progress line is finished before the error or the summary is printed, and is told which
    // of the two follows.
    progress.Finish(repo.has_value());
    if (!repo) return Fail(repo.error(), server);
    if (!global.quiet) {
        std::cout << "Cloned '" << options.title << "' into '"
                  << (options.dir.empty() ? options.title : options.dir) << "' ("
                  << repo->BaseIndex.Files.size() << " files)\n";
    }
    return kExitOk;
}

}  // namespace

void AddCloneCommand(CLI::App& app, Context& ctx) {
    // Shared ownership, because CLI11 writes into the options while parsing, after this function
    // has returned, and the runner reads them later still. The lambda's copy keeps them alive.
    auto options = std::make_shared<CloneOptions>();
    CLI::App* cmd =
        AddCommand(app, ctx, "clone", "Make a working copy of an asset's latest revision",
                   {"cubbo clone \"Oak Table\"",
                    "cubbo --server https://cubbo.example.com clone Logo art/logo"},
                   [&ctx, options] { return runClone(ctx.global, *options); });
    // required() accepts an empty argument as given, hence the extra check. The validator's own
    // description is left empty because CLI11 appends it to the type name, which the help prints
    // and the completion code compares.
    cmd->add_option("TITLE", options->title, "the asset's title")
        ->required()
        ->type_name("TITLE")
        ->check(CLI::Validator(
            [](const std::string& title) { return title.empty() ? "TITLE is empty" : ""; }, ""));
    cmd->add_option("DIR", options->dir, "the folder to create (default: ./TITLE)")
        ->type_name("DIR");
}

}  // namespace cubbo_cli
