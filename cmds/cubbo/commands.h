#pragma once

// Each command of the `cubbo` tool lives in its own <name>_command.cpp: it adds itself to the
// application with its description, options, named values and an example, and registers the
// function that runs it. The application (application.cpp) parses the command line, enters the
// -C folders and runs the chosen command's function, whose result is the exit status.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cmds/cubbo/global_options.h"

namespace cubbo_cli {

struct Context {
    GlobalOptions global;
    std::map<const CLI::App*, std::function<int()>> runners;
};

// Adds a command with its one-line description and examples (each a command line, shown under
// "Examples:" in its help) and returns it for its options. run is called once the command line
// has been parsed completely and the -C folders entered; it returns the exit status.
CLI::App* AddCommand(CLI::App& app, Context& ctx, const std::string& name,
                     const std::string& description, const std::vector<std::string>& examples,
                     std::function<int()> run);

void AddLoginCommand(CLI::App& app, Context& ctx);
void AddAssetsCommand(CLI::App& app, Context& ctx);
void AddCloneCommand(CLI::App& app, Context& ctx);
void AddStatusCommand(CLI::App& app, Context& ctx);
void AddUpdateCommand(CLI::App& app, Context& ctx);
void AddCommitCommand(CLI::App& app, Context& ctx);
void AddRestoreCommand(CLI::App& app, Context& ctx);
void AddSavedCommand(CLI::App& app, Context& ctx);
void AddArtifactsCommand(CLI::App& app, Context& ctx);
void AddInfoCommand(CLI::App& app, Context& ctx);
void AddHelpCommand(CLI::App& app, Context& ctx);
void AddCompletionCommand(CLI::App& app, Context& ctx);

}  // namespace cubbo_cli
