#pragma once

// The options that every command accepts, before the command's name or after it:
//   -C DIR        run as if cubbo was started in DIR (several apply in order, like cd)
//   --server URL  the Cubbo server for commands that do not take it from a working copy

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cornice/core/result.h"

namespace cubbo_cli {

struct GlobalOptions {
    std::vector<std::string> directories;  // every -C, in order
    std::string server;                    // --server URL, empty when not given
    bool quiet = false;                    // -q, --quiet: no progress and no summary
};

// Adds the global options to the application.
void AddGlobalOptions(CLI::App& app, GlobalOptions& global);

// Changes the current folder through every -C in order; the error names the folder.
cornice::Result<void> EnterDirectories(const GlobalOptions& global);

// The server named by --server with its URL rules applied, or the default server.
std::string ChosenServer(const GlobalOptions& global);

}  // namespace cubbo_cli
