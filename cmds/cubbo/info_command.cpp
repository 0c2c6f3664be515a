// `cubbo info [-C DIR] [--json]`: opens the working copy in DIR (default: the current folder)
// and prints its record: root, asset, base revision with its files and dependencies, server.
// Errors go to standard error with exit status 1.

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "cmds/cubbo/commands.h"
#include "services/repository/paths.h"
#include "services/repository/repo.h"

namespace cubbo_cli {

namespace {

namespace repository = services::repository;

struct InfoOptions {
    std::string dir;
    bool json = false;
};

std::string OrNone(const std::string& s) {
    return s.empty() ? "(none)" : s;
}

void PrintText(const repository::Repo& repo) {
    std::cout << "root:          " << repo.RootDir << "\n"
              << "asset id:      " << OrNone(repo.AssetID) << "\n"
              << "title:         " << repo.AssetTitle << "\n"
              << "base revision: " << OrNone(repo.BaseIndex.RevisionId) << "\n"
              << "server URL:    " << OrNone(repo.ServerURL) << "\n"
              << "files:         " << repo.BaseIndex.Files.size() << "\n";
    for (const auto& [key, sha] : repo.BaseIndex.Files) {
        std::cout << "  " << sha << "  " << key << "\n";
    }
    std::cout << "dependencies:  " << repo.BaseIndex.Deps.size() << "\n";
    for (const auto& [name, dep] : repo.BaseIndex.Deps) {
        std::cout << "  " << name << "  asset " << OrNone(dep.Id) << ", revision "
                  << OrNone(dep.RevisionId) << "\n";
    }
}

void PrintJson(const repository::Repo& repo) {
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const auto& [key, sha] : repo.BaseIndex.Files) files[key] = sha;
    nlohmann::ordered_json deps = nlohmann::ordered_json::object();
    for (const auto& [name, dep] : repo.BaseIndex.Deps) {
        deps[name] = {{"Id", dep.Id}, {"RevisionId", dep.RevisionId}};
    }
    nlohmann::ordered_json out = {
        {"RootDir", repo.RootDir},
        {"AssetID", repo.AssetID},
        {"AssetTitle", repo.AssetTitle},
        {"BaseIndex",
         {{"RevisionId", repo.BaseIndex.RevisionId}, {"Files", files}, {"Deps", deps}}},
        {"ServerURL", repo.ServerURL},
    };
    // Names in a metadata file need not be valid UTF-8; such bytes print as U+FFFD.
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

int RunInfo(const InfoOptions& options) {
    // The stored root is absolute: open the folder by its absolute, cleaned path so that
    // "-C ." or "-C Logo/" name the same working copy as its full path.
    cornice::Result<std::string> dir = repository::AbsPath(options.dir.empty() ? "." : options.dir);
    if (!dir) {
        std::cerr << dir.error().message() << "\n";
        return 1;
    }
    cornice::Result<repository::Repo> repo = repository::OpenRepo(*dir);
    if (!repo) {
        std::cerr << repo.error().message() << "\n";
        return 1;
    }
    if (options.json) {
        PrintJson(*repo);
    } else {
        PrintText(*repo);
    }
    return 0;
}

}  // namespace

void AddInfoCommand(CLI::App& app, const GlobalOptions& /*global*/, int& exitStatus) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand("info", "Show the record of a local working copy");
    info->add_option("-C", options->dir,
                     "Folder of the working copy (default: the current folder)");
    info->add_flag("--json", options->json, "Print the record as one JSON object");
    info->callback([options, &exitStatus] { exitStatus = RunInfo(*options); });
}

}  // namespace cubbo_cli
