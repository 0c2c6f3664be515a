// `cubbo info [--json]`: the record of the working copy: root, asset, server and base revision
// with its files and dependencies. The record holds what a server sent (title, ids, dependency
// names): the text form shows it escaped (terminal_text.h), --json exactly.

#include <iostream>
#include <memory>
#include <string>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/json_output.h"
#include "cmds/cubbo/terminal_text.h"
#include "cmds/cubbo/working_copy.h"
#include "services/repository/repo.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

// An empty string means the record has no such value; it shows as "(none)" so that the label is
// not followed by a blank.
std::string orNone(const std::string& s) {
    return s.empty() ? "(none)" : TerminalSafe(s);
}

// The JSON counterpart of orNone: a missing value becomes null, which a reader can tell from real
// text by its type. Both branches are spelled as ordered_json because the conditional operator
// needs one common type.
nlohmann::ordered_json orNull(const std::string& s) {
    return s.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s);
}

// Labels are padded to 15 columns so that the values line up; a new label has to keep to that
// width.
void printText(const repository::Repo& repo) {
    std::cout << "root:          " << ShownPath(repo.RootDir) << "\n"
              << "asset id:      " << orNone(repo.AssetID) << "\n"
              << "title:         " << TerminalSafe(repo.AssetTitle) << "\n"
              << "base revision: " << orNone(repo.BaseIndex.RevisionId) << "\n"
              << "server URL:    " << orNone(repo.ServerURL) << "\n"
              << "files:         " << repo.BaseIndex.Files.size() << "\n";
    for (const auto& [key, sha] : repo.BaseIndex.Files) {
        std::cout << "  " << TerminalSafe(sha) << "  " << DisplayPath(repo, key) << "\n";
    }
    std::cout << "dependencies:  " << repo.BaseIndex.Deps.size() << "\n";
    for (const auto& [name, dep] : repo.BaseIndex.Deps) {
        std::cout << "  " << TerminalSafe(name) << "  asset " << orNone(dep.Id) << ", revision "
                  << orNone(dep.RevisionId) << "\n";
    }
}

// Both lists start as explicit arrays: a default-constructed value would print as null, not [],
// when the working copy has no files or dependencies.
void printJson(const repository::Repo& repo) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& [key, sha] : repo.BaseIndex.Files) {
        files.push_back({{"path", repository::FileRelPath(key)}, {"sha256", sha}});
    }
    nlohmann::ordered_json deps = nlohmann::ordered_json::array();
    for (const auto& [name, dep] : repo.BaseIndex.Deps) {
        deps.push_back({{"name", name}, {"asset", dep.Id}, {"revision", dep.RevisionId}});
    }
    // ordered_json keeps insertion order, so the assignments below fix the order of the printed
    // keys, after the version that JsonObject() puts first. The title is written as it is, even
    // when empty, while a missing id, server or revision becomes null. files and deps are moved
    // from at the end and must not be read after that.
    nlohmann::ordered_json out = JsonObject();
    out["root"] = repo.RootDir;
    out["asset"] = {{"id", orNull(repo.AssetID)}, {"title", repo.AssetTitle}};
    out["server"] = orNull(repo.ServerURL);
    out["base"] = {{"revision", orNull(repo.BaseIndex.RevisionId)},
                   {"files", std::move(files)},
                   {"dependencies", std::move(deps)}};
    PrintJson(out);
}

int runInfo(bool json) {
    auto repo = OpenWorkingCopy();
    if (!repo) return Fail(repo.error());
    if (json) {
        printJson(*repo);
    } else {
        printText(*repo);
    }
    return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, Context& ctx) {
    // CLI11 writes the flag through a reference when it parses, after this function has returned,
    // so the bool cannot be a local variable. The callback's copy of the shared_ptr keeps it alive
    // until runInfo reads it.
    auto json = std::make_shared<bool>(false);
    CLI::App* cmd = AddCommand(app, ctx, "info", "Show the record of the working copy",
                               {"cubbo info", "cubbo -C \"Oak Table\" info --json"},
                               [json] { return runInfo(*json); });
    cmd->add_flag("--json", *json, "print the record as one JSON object");
}

}  // namespace cubbo_cli
