/*
 * Turns a command line into one exit status. RunTool registers the global options and the
 * commands, parses the arguments, and then looks up the chosen subcommand in ctx.runners, where
 * AddCommand stored its function. Arguments the parser does not know are kept and checked
 * afterwards, so a usage error returns kExitUsage before EnterDirectories or a runner is called.
 */
#include "cmds/cubbo/application.h"

#include <iostream>
#include <string>
#include <vector>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/help_text.h"
#include "cmds/cubbo/suggestions.h"

namespace cubbo_cli {

namespace {

constexpr const char* kVersion = "cubbo 0.1.0";

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    // The filter form goes over all registered subcommands, not just the parsed one; those with an
    // empty group, which CLI11 hides from the help, are left out.
    for (const CLI::App* sub :
         app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); })) {
        names.push_back(sub->get_name());
    }
    return names;
}

// A usage error: what is wrong, and where the usage is explained.
int usageError(const std::string& message, const CLI::App* command) {
    std::cerr << "cubbo: " << message << "\n";
    // The top-level app has no parent, so it gets the general hint, just as a null command does.
    if (command != nullptr && command->get_parent() != nullptr) {
        std::cerr << UsageLine(*command) << "\n"
                  << "See 'cubbo help " << command->get_name() << "'.\n";
    } else {
        std::cerr << "See 'cubbo help'.\n";
    }
    return kExitUsage;
}

void addCommands(CLI::App& app, Context& ctx) {
    AddCloneCommand(app, ctx);
    AddStatusCommand(app, ctx);
    AddUpdateCommand(app, ctx);
    AddCommitCommand(app, ctx);
    AddRestoreCommand(app, ctx);
    AddSavedCommand(app, ctx);
    AddArtifactsCommand(app, ctx);
    AddInfoCommand(app, ctx);
    AddAssetsCommand(app, ctx);
    AddLoginCommand(app, ctx);
    AddHelpCommand(app, ctx);
    AddCompletionCommand(app, ctx);
}

}  // namespace

CLI::App* AddCommand(CLI::App& app, Context& ctx, const std::string& name,
                     const std::string& description, const std::vector<std::string>& examples,
                     std::function<int()> run) {
    CLI::App* command = app.add_subcommand(name, description);
    // Global options may follow the command's name too: those it does not know go to the tool.
    command->fallthrough();
    command->group("Commands");
    // One paragraph per example, so that the manual pages keep them apart too.
    std::string footer = examples.size() == 1 ? "Example:" : "Examples:";
    for (std::size_t i = 0; i < examples.size(); ++i) {
        footer += std::string(i == 0 ? "\n" : "\n\n") + "  " + examples[i];
    }
    command->footer(footer);
    // Keyed by the pointer CLI11 returned, which is the same one get_subcommands() yields after
    // parsing.
    ctx.runners[command] = std::move(run);
    return command;
}

int RunTool(int argc, char** argv) {
    Context ctx;
    CLI::App app{"Work with Cubbo assets and their local working copies.", "cubbo"};
    app.formatter(NewHelpFormatter());
    AddGlobalOptions(app, ctx.global);
    app.set_help_flag("-h,--help", "show the help of cubbo or of the command")
        ->group("Global options");
    app.set_version_flag("--version", kVersion, "show the version of cubbo")
        ->group("Global options");
    app.footer("See 'cubbo help COMMAND' for the options and examples of one command.");
    addCommands(app, ctx);
    // At most one command; anything the tool does not know is kept for the checks below, so
    // that a misspelt command gets suggestions and no command runs with a stray argument.
    app.require_subcommand(0, 1);
    app.allow_extras();

    try {
        // Help and version requests arrive as exceptions derived from ParseError, so their
        // handlers must come before the general one, or they would end as usage errors.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        std::cout << (chosen.empty() ? ToolHelp(app) : chosen.front()->help());
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        std::cout << kVersion << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        return usageError(e.what(), chosen.empty() ? nullptr : chosen.front());
    }

    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::vector<std::string> extra = app.remaining();
    if (chosen.empty()) {
        for (const std::string& word : extra) {
            // Only a leading dash marks an option. For "cubbo --foo stauts" the loop passes over
            // "--foo" and reports "stauts" as the unknown command; with "--foo" alone it finds no
            // word, and the option is reported below.
            if (word.rfind('-', 0) != 0) {
                std::cerr << UnknownCommandText(word, commandNames(app));
                return kExitUsage;
            }
        }
        if (!extra.empty()) return usageError("unknown option '" + extra.front() + "'", nullptr);
        // With no arguments at all the help goes to standard error with a usage status, unlike
        // --help, which prints to standard output and succeeds.
        std::cerr << ToolHelp(app);
        return kExitUsage;
    }
    if (!extra.empty()) {
        return usageError("unexpected argument '" + extra.front() + "'", chosen.front());
    }
    if (auto entered = EnterDirectories(ctx.global); !entered) return Fail(entered.error());
    // at() throws when the command has no runner, so a new command has to be registered through
    // AddCommand.
    return ctx.runners.at(chosen.front())();
}

}  // namespace cubbo_cli
