// `cubbo help [COMMAND]`: the help of the tool, or of one command (the same as COMMAND --help).

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/help_text.h"
#include "cmds/cubbo/suggestions.h"

namespace cubbo_cli {

namespace {

// An unknown name counts as a usage error and goes to standard error, while help that was asked
// for goes to standard output with status 0.
int runHelp(const CLI::App& app, const std::string& name) {
    if (name.empty()) {
        std::cout << ToolHelp(app);
        return kExitOk;
    }
    // Gathered during the search but used only when it fails. The match is tested before the
    // group, so a hidden command can be explained by name yet is never suggested.
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == name) {
            std::cout << sub->help();
            return kExitOk;
        }
        if (!sub->get_group().empty()) names.push_back(sub->get_name());
    }
    std::cerr << UnknownCommandText(name, names);
    return kExitUsage;
}

}  // namespace

// COMMAND is optional; left out, the name stays empty and runHelp prints the tool's help.
void AddHelpCommand(CLI::App& app, Context& ctx) {
    auto name = std::make_shared<std::string>();
    CLI::App* cmd = AddCommand(app, ctx, "help", "Show the help of cubbo or of one command",
                               {"cubbo help", "cubbo help clone"},
                               [&app, name] { return runHelp(app, *name); });
    cmd->add_option("COMMAND", *name, "the command to explain")->type_name("COMMAND");
}

}  // namespace cubbo_cli
