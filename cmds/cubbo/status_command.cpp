// `cubbo status [--json | --porcelain]`: the local changes of the working copy, as paths
// relative to the current folder (text), or to the working copy's root (JSON and porcelain).

#include <iostream>
#include <memory>
#include <string>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/json_output.h"
#include "cmds/cubbo/working_copy.h"
#include "services/repository/index_diff.h"
#include "services/repository/status.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

// With both flags false the text form is printed.
struct StatusOptions {
    bool json = false, porcelain = false;
};

// These words go into the JSON as they are, so changing one changes what its readers see. The text
// form also pads them to a fixed width, which limits their length.
const char* statusWord(repository::DiffStatus status) {
    switch (status) {
        case repository::StatusNew:
            return "new";
        case repository::StatusRemoved:
            return "removed";
        case repository::StatusModified:
            return "modified";
        default:
            return "untouched";
    }
}

// The letters of the porcelain form, as git's: A added, D deleted, M modified.
char statusLetter(repository::DiffStatus status) {
    // Anything that is neither new nor removed gets 'M', untouched entries included, so callers
    // have to filter with changed() first.
    switch (status) {
        case repository::StatusNew:
            return 'A';
        case repository::StatusRemoved:
            return 'D';
        default:
            return 'M';
    }
}

// The diff can list untouched entries too; the printers skip them with this test.
bool changed(repository::DiffStatus status) {
    return status != repository::StatusUntouched;
}

// Paths here are relative to the root, so the output does not depend on the current folder; "root"
// gives the folder they start from.
void printJson(const repository::Repo& repo, const repository::RevisionsDiff& diff) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& [key, status] : diff.FilesStatus) {
        if (changed(status)) {
            files.push_back(
                {{"path", repository::FileRelPath(key)}, {"status", statusWord(status)}});
        }
    }
    nlohmann::ordered_json deps = nlohmann::ordered_json::array();
    for (const auto& [name, status] : diff.DepsStatus) {
        if (changed(status)) deps.push_back({{"name", name}, {"status", statusWord(status)}});
    }
    nlohmann::ordered_json out = JsonObject();
    out["root"] = repo.RootDir;
    // This has to stay before the moves below: a moved-from json value is null, and empty() is
    // true for null, so "clean" would come out true whatever had changed.
    out["clean"] = files.empty() && deps.empty();
    out["files"] = std::move(files);
    out["dependencies"] = std::move(deps);
    PrintJson(out);
}

// The path starts at the third column, after one letter and one space. When no file changed,
// nothing is printed, not even a message.
void printPorcelain(const repository::RevisionsDiff& diff) {
    for (const auto& [key, status] : diff.FilesStatus) {
        if (changed(status)) {
            std::cout << statusLetter(status) << ' ' << ShownPath(repository::FileRelPath(key))
                      << "\n";
        }
    }
}

void printText(const repository::Repo& repo, const repository::RevisionsDiff& diff) {
    bool clean = true;
    for (const auto& [key, status] : diff.FilesStatus) {
        if (!changed(status)) continue;
        // Pads the label to 10 columns: "new:" gets 6 spaces and "modified:", the longest, gets 1.
        // A word of more than 9 letters would make the unsigned subtraction wrap and the string
        // constructor throw.
        const std::string label = std::string(statusWord(status)) + ":";
        std::cout << label << std::string(10 - label.size(), ' ') << DisplayPath(repo, key) << "\n";
        clean = false;
    }
    for (const auto& [name, status] : diff.DepsStatus) {
        if (!changed(status)) continue;
        std::cout << statusWord(status) << " dependency: " << ShownPath(name) << "\n";
        clean = false;
    }
    // A change in either loop clears the flag, so a changed dependency alone is enough to suppress
    // this message.
    if (clean) std::cout << "nothing to commit: the files are those of the base revision\n";
}

// Local changes do not affect the exit status: it is kExitOk whether or not the diff is empty, and
// only a failure to open or compare the working copy gives another.
int runStatus(const StatusOptions& options) {
    auto repo = OpenWorkingCopy();
    if (!repo) return Fail(repo.error());
    auto diff = repository::Status(*repo);
    if (!diff) return Fail(diff.error());
    if (options.json) {
        printJson(*repo, *diff);
    } else if (options.porcelain) {
        printPorcelain(*diff);
    } else {
        printText(*repo, *diff);
    }
    return kExitOk;
}

}  // namespace

void AddStatusCommand(CLI::App& app, Context& ctx) {
    // The options outlive this function through the callback's shared_ptr; CLI11 keeps references
    // to the two members and sets them when it parses.
    auto options = std::make_shared<StatusOptions>();
    CLI::App* cmd = AddCommand(app, ctx, "status", "Show the local changes of the working copy",
                               {"cubbo status", "cubbo -C \"Oak Table\" status --porcelain"},
                               [options] { return runStatus(*options); });
    // The option is kept so that --porcelain can exclude it: giving both is a parse error, and
    // runStatus does not have to settle which one wins.
    auto* json = cmd->add_flag("--json", options->json,
                               "print the changes as one JSON object (docs/cli-json.md)");
    cmd->add_flag("--porcelain", options->porcelain,
                  "print one line per change, 'A', 'D' or 'M' and the path from the root")
        ->excludes(json);
}

}  // namespace cubbo_cli
