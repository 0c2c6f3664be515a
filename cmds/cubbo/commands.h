#pragma once

// Each sub-command of the `cubbo` tool lives in its own <name>_command.cpp and registers itself
// on the application here. A command's callback sets the process exit status through
// `exitStatus` (0 success, 1 failure; usage errors are CLI11's and exit 2).

#include <CLI/CLI.hpp>

namespace cubbo_cli {

struct GlobalOptions {
    std::string server;  // --server URL, empty when not given
};

// Declared here, defined in the command files as they are added.
void AddInfoCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);
void AddAssetsCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);
void AddLoginCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);
void AddWorkingCopyCommands(CLI::App& app, const GlobalOptions& global, int& exitStatus);

}  // namespace cubbo_cli
