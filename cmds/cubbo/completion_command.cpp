// `cubbo completion bash|zsh`: the shell completion script, made from the same definitions as
// the help (commands, options, named values). The build installs both; the command is hidden
// from the help.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"

namespace cubbo_cli {

namespace {

// An empty group marks a hidden command, so neither script offers 'completion' itself. Both
// scripts and the COMMAND values draw on this one list.
std::vector<const CLI::App*> commandsOf(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
}

// The options of the tool or of a command; a command's own --help is the tool's.
std::vector<const CLI::Option*> optionsOf(const CLI::App& app) {
    // An app without a parent is the tool, which keeps its --help; for a command the option is
    // filtered out, as the tool's words are added to it anyway.
    return app.get_options([&app](const CLI::Option* opt) {
        return app.get_parent() == nullptr || opt != app.get_help_ptr();
    });
}

// CLI11 stores names without their dashes, so they are put back here: -m and --message for the
// commit message.
std::vector<std::string> namesOf(const CLI::Option* opt) {
    std::vector<std::string> names;
    for (const auto& s : opt->get_snames()) names.push_back("-" + s);
    for (const auto& l : opt->get_lnames()) names.push_back("--" + l);
    return names;
}

// A flag has an expected maximum of 0. Positionals also take values but have no name to stand
// before them, so they are handled separately.
bool takesValue(const CLI::Option* opt) {
    return opt->nonpositional() && opt->get_expected_max() != 0;
}

// What a value of this name completes to in bash: folders, files, command names or nothing.
std::string bashValues(const std::string& typeName, const std::string& commands) {
    // The returned text is bash code, not a list of candidates: $cur is expanded when the user
    // presses Tab. Only the command names are fixed when the script is made.
    if (typeName == "DIR") return "$(compgen -d -- \"$cur\")";
    if (typeName == "PATH") return "$(compgen -f -- \"$cur\")";
    if (typeName == "COMMAND") return "$(compgen -W \"" + commands + "\" -- \"$cur\")";
    return "";
}

// Collects the pieces in loops over the tool's options and the commands, then pastes them into one
// fixed script. In that script the word before the cursor is looked at first, since an option
// awaiting a value settles the completion; otherwise the command is searched for and its words are
// offered.
std::string bashScript(const CLI::App& app) {
    std::string commands, globalWords, valueCases;
    for (const CLI::App* sub : commandsOf(app))
        commands += (commands.empty() ? "" : " ") + sub->get_name();
    // Adds a branch for the word after an option. For -m, --message it is "-m|--message)
    // COMPREPLY=(); return ;;": a message has no candidates, and the return keeps command or
    // option names from being offered in its place.
    auto addValueCase = [&valueCases, &commands](const CLI::Option* opt) {
        std::string names;
        for (const auto& n : namesOf(opt)) names += (names.empty() ? "" : "|") + n;
        valueCases += "        " + names + ") COMPREPLY=(" +
                      bashValues(opt->get_type_name(), commands) + "); return ;;\n";
    };
    // The generated loop takes the first word that is neither an option nor an option's value as
    // the command. In 'cubbo --server URL clone', --server matches this pattern and the extra i++
    // steps over URL, so that clone is found and not URL.
    std::string skipValues;  // global options whose value is the next word
    for (const CLI::Option* opt : optionsOf(app)) {
        for (const auto& n : namesOf(opt)) globalWords += " " + n;
        if (takesValue(opt)) {
            addValueCase(opt);
            for (const auto& n : namesOf(opt)) skipValues += (skipValues.empty() ? "" : "|") + n;
        }
    }
    std::string commandCases;
    for (const CLI::App* sub : commandsOf(app)) {
        std::string words, positional;
        for (const CLI::Option* opt : optionsOf(*sub)) {
            if (!opt->nonpositional()) {
                // The first positional that yields candidates wins. For clone, TITLE gives an
                // empty text, so the slot stays open and DIR fills it with folders.
                if (positional.empty()) positional = bashValues(opt->get_type_name(), commands);
                continue;
            }
            for (const auto& n : namesOf(opt)) words += " " + n;
            if (takesValue(opt)) addValueCase(opt);
        }
        // words starts with a space, which substr drops. A command without options of its own
        // leaves it empty, and substr(1) would then throw, hence the 0.
        commandCases += "        " + sub->get_name() + ") words=\"" +
                        words.substr(words.empty() ? 0 : 1) + globalWords +
                        "\"; values=" + (positional.empty() ? "\"\"" : "\"" + positional + "\"") +
                        " ;;\n";
    }
    return "# bash completion for cubbo (made by 'cubbo completion bash')\n"
           "_cubbo() {\n"
           "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
           "    case \"$prev\" in\n" +
           valueCases +
           "    esac\n"
           "    local command=\"\" i\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case \"${COMP_WORDS[i]}\" in\n"
           "            " +
           skipValues +
           ") ((i++)) ;;\n"
           "            -*) ;;\n"
           "            *) command=\"${COMP_WORDS[i]}\"; break ;;\n"
           "        esac\n"
           "    done\n"
           "    local words values\n"
           "    case \"$command\" in\n"
           "        \"\") words=\"" +
           commands + globalWords + "\"; values=\"\" ;;\n" + commandCases +
           "        *) return ;;\n"
           "    esac\n"
           "    if [[ -z \"$command\" || \"$cur\" == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
           "    else\n"
           "        COMPREPLY=($(eval echo \"$values\"))\n"
           "    fi\n"
           "}\n"
           "complete -F _cubbo cubbo\n";
}

// A text inside a single-quoted zsh word given to _arguments or _describe: brackets and colons
// escaped for them, single quotes closed and reopened around an escaped one.
std::string zshText(const std::string& text) {
    // Example: "the asset's title" becomes the asset'\''s title, where the first quote closes the
    // word, \' adds a literal one and the last reopens it. Brackets and colons need only a
    // backslash, as they mean something to _arguments but not to the quoting.
    std::string quoted;
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            if (c == '[' || c == ']' || c == ':' || c == '\\') quoted += '\\';
            quoted += c;
        }
    }
    return quoted;
}

// Gives the action part of an _arguments spec. The single space returned at the end is an action
// too: zsh then shows the value's name as a message and completes nothing.
std::string zshAction(const CLI::App& app, const std::string& typeName) {
    if (typeName == "DIR") return "_files -/";
    if (typeName == "PATH") return "_files";
    if (typeName == "COMMAND") {
        std::string names;
        // Called with a command as well as with the tool, and only the tool has the commands, so a
        // command such as help goes up to its parent for the names.
        const CLI::App& root = app.get_parent() != nullptr ? *app.get_parent() : app;
        for (const CLI::App* sub : commandsOf(root)) names += " " + sub->get_name();
        return "(" + names.substr(1) + ")";
    }
    return " ";
}

// Every spec ends in a backslash and a line feed, so the text stops in the middle of a shell
// command. The caller has to follow it with more, as zshScript does with its own specs or with "&&
// return".
std::string zshSpecs(const CLI::App& app) {
    std::string specs;
    for (const CLI::Option* opt : optionsOf(app)) {
        const std::string description = zshText(opt->get_description());
        if (!opt->nonpositional()) {
            // A leading * tells _arguments that the positional covers all remaining words.
            const bool many = opt->get_items_expected_max() > 1;
            specs += "    '" + std::string(many ? "*" : "") + ":" + opt->get_type_name() + ":" +
                     zshAction(app, opt->get_type_name()) + "' \\\n";
            continue;
        }
        const std::vector<std::string> names = namesOf(opt);
        std::string value = takesValue(opt) ? ":" + opt->get_type_name() + ":" +
                                                  zshAction(app, opt->get_type_name())
                                            : "";
        // Here the * lets the option be given again, which -C needs because each one adds a
        // folder.
        const bool repeated = opt->get_items_expected_max() > 1;
        // Each name gets its own spec with the same description and value: -m[...]:MESSAGE: and
        // --message[...]:MESSAGE: for commit.
        for (const std::string& name : names) {
            specs += "    '" + std::string(repeated ? "*" : "") + name + "[" + description + "]" +
                     value + "' \\\n";
        }
    }
    return specs;
}

// Completion in the generated script has two levels. The outer _arguments handles the global
// options and the command's name; its '*::argument' spec narrows $words to what follows, so
// $words[1] is the command and picks the branch whose own _arguments call completes the rest.
std::string zshScript(const CLI::App& app) {
    std::string described, cases;
    for (const CLI::App* sub : commandsOf(app)) {
        // _describe splits each entry at its first unescaped colon into name and description,
        // which is why the description goes through zshText.
        described += "        '" + sub->get_name() + ":" + zshText(sub->get_description()) + "'\n";
        cases += "        " + sub->get_name() + ")\n      _arguments \\\n" + zshSpecs(*sub) +
                 "    && return ;;\n";
    }
    return "#compdef cubbo\n"
           "# zsh completion for cubbo (made by 'cubbo completion zsh')\n"
           "_cubbo() {\n"
           "    local -a commands\n"
           "    commands=(\n" +
           described +
           "    )\n"
           "    local curcontext=\"$curcontext\" state line\n"
           "    _arguments -C \\\n" +
           zshSpecs(app) +
           "    '1:command:->command' \\\n"
           "    '*::argument:->argument' && return\n"
           "    case $state in\n"
           "    command) _describe -t commands 'cubbo command' commands ;;\n"
           "    argument)\n"
           "    case $words[1] in\n" +
           cases +
           "    esac ;;\n"
           "    esac\n"
           "}\n"
           "_cubbo \"$@\"\n";
}

}  // namespace

// app is captured by reference and the script is built only when the command runs, so commands
// registered after this one are included as well.
void AddCompletionCommand(CLI::App& app, Context& ctx) {
    auto shell = std::make_shared<std::string>();
    CLI::App* cmd =
        AddCommand(app, ctx, "completion", "Print the shell completion script",
                   {"cubbo completion bash > /etc/bash_completion.d/cubbo"}, [&app, shell] {
                       std::cout << (*shell == "bash" ? bashScript(app) : zshScript(app));
                       return kExitOk;
                   });
    // The check lets only the two names through, so the runner may treat everything that is not
    // bash as zsh.
    cmd->add_option("SHELL", *shell, "bash or zsh")
        ->required()
        ->type_name("SHELL")
        ->check(CLI::IsMember({"bash", "zsh"}));
    cmd->group("");  // hidden from the list of commands
}

}  // namespace cubbo_cli
