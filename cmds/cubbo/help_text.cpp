/*
 * Lays out the help of the tool and of its commands in place of CLI11's own format. A formatter
 * object is what CLI11 calls for help; it starts with the usage line, then adds sections of
 * aligned rows read from the definitions of commands and options. Global options are declared on
 * the tool alone, so help for a command climbs to the root to list them. Sections without rows
 * disappear together with their heading.
 */
#include "cmds/cubbo/help_text.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace cubbo_cli {

namespace {

// Has to equal the group name used in AddGlobalOptions, since isGlobal compares the texts. It is
// also printed as the section's heading.
constexpr const char* kGlobalGroup = "Global options";
// The column where descriptions start, counted with the two spaces of indent before a label.
constexpr std::size_t kNameColumn = 22;

const CLI::App& rootOf(const CLI::App& app) {
    const CLI::App* root = &app;
    while (root->get_parent() != nullptr) root = root->get_parent();
    return *root;
}

bool isGlobal(const CLI::Option* opt) {
    return opt->get_group() == kGlobalGroup;
}

bool isFlag(const CLI::Option* opt) {
    return opt->get_expected_max() == 0;
}

// "-m, --message MESSAGE", "--json", "PATH..."
std::string optionLabel(const CLI::Option* opt) {
    if (!opt->nonpositional()) {
        return opt->get_type_name() + (opt->get_items_expected_max() > 1 ? "..." : "");
    }
    // CLI11 returns all names joined by commas, as "-m,--message". Turning the commas into spaces
    // lets the stream split them, and they are joined again with ", " before the value's name is
    // added.
    std::string names = opt->get_name(false, true);
    std::replace(names.begin(), names.end(), ',', ' ');
    std::string label;
    std::istringstream in(names);
    for (std::string name; in >> name;) label += (label.empty() ? "" : ", ") + name;
    if (!isFlag(opt)) label += " " + opt->get_type_name();
    return label;
}

// The option as it stands in a usage line: "[--json]", "-m MESSAGE", "[DIR]", "PATH...".
std::string usageItem(const CLI::Option* opt) {
    std::string item;
    if (opt->nonpositional()) {
        // The shortest name: "-m" rather than "--message".
        std::string names = opt->get_name(false, true);
        // CLI11 lists short names before long ones, so the part before the first comma is the
        // shortest. With a single name find returns npos and substr keeps it whole.
        std::string shortest = names.substr(0, names.find(','));
        item = shortest + (isFlag(opt) ? "" : " " + opt->get_type_name());
    } else {
        item = opt->get_type_name() + (opt->get_items_expected_max() > 1 ? "..." : "");
    }
    return opt->get_required() ? item : "[" + item + "]";
}

// The command's --help is left out, and so are options with an empty group, which is how CLI11
// marks hidden ones.
std::vector<const CLI::Option*> ownOptions(const CLI::App& app) {
    return app.get_options([&app](const CLI::Option* opt) {
        return opt != app.get_help_ptr() && !isGlobal(opt) && !opt->get_group().empty();
    });
}

std::vector<const CLI::App*> commandsOf(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
}

void appendRows(std::ostringstream& out, const std::string& heading,
                const std::vector<std::pair<std::string, std::string>>& rows) {
    if (rows.empty()) return;
    out << "\n" << heading << ":\n";
    for (const auto& [label, text] : rows) {
        std::string line = "  " + label;
        // At least two spaces must separate label and text. "  commit" has 8 characters and is
        // padded with 14 to reach column 22; "  -m, --message MESSAGE" has 23, so its text moves
        // to the next line, indented by 22.
        line += line.size() + 2 <= kNameColumn ? std::string(kNameColumn - line.size(), ' ')
                                               : "\n" + std::string(kNameColumn, ' ');
        out << line << text << "\n";
    }
}

void appendOptions(std::ostringstream& out, const std::string& heading,
                   const std::vector<const CLI::Option*>& options) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CLI::Option* opt : options)
        rows.emplace_back(optionLabel(opt), opt->get_description());
    appendRows(out, heading, rows);
}

std::vector<const CLI::Option*> globalOptions(const CLI::App& root) {
    return root.get_options([](const CLI::Option* opt) { return isGlobal(opt); });
}

// CLI11 calls make_help for both --help and App::help(). The name and mode it passes are ignored,
// so the same app gives the same text either way.
class HelpFormatter : public CLI::FormatterBase {
  public:
    std::string make_help(const CLI::App* app, std::string /*name*/,
                          CLI::AppFormatMode /*mode*/) const override {
        std::ostringstream out;
        const CLI::App& root = rootOf(*app);
        out << UsageLine(*app) << "\n\n" << app->get_description() << "\n";
        // Only the tool has no parent. It lists its commands, whereas a command lists its own
        // arguments and options; the global options and the footer follow in both cases.
        if (app->get_parent() == nullptr) {
            std::vector<std::pair<std::string, std::string>> rows;
            for (const CLI::App* sub : commandsOf(*app)) {
                rows.emplace_back(sub->get_name(), sub->get_description());
            }
            appendRows(out, "Commands", rows);
        } else {
            std::vector<const CLI::Option*> positionals, options;
            for (const CLI::Option* opt : ownOptions(*app)) {
                (opt->nonpositional() ? options : positionals).push_back(opt);
            }
            appendOptions(out, "Arguments", positionals);
            appendOptions(out, "Options", options);
        }
        appendOptions(out, kGlobalGroup, globalOptions(root));
        if (!app->get_footer().empty()) out << "\n" << app->get_footer() << "\n";
        return out.str();
    }
};

}  // namespace

// A CLI11 subcommand takes over its parent's formatter when it is created, so setting this one on
// the tool later does not reach commands that already exist.
std::shared_ptr<CLI::FormatterBase> NewHelpFormatter() {
    return std::make_shared<HelpFormatter>();
}

// Goes through the formatter installed on app, so the layout above appears only once
// NewHelpFormatter's result has been set there.
std::string ToolHelp(const CLI::App& app) {
    return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

// Global options come first, then the command, its options and its positionals. With the options
// from AddGlobalOptions, clone's line holds "[-C DIR] [--server URL] [-q] clone TITLE [DIR]".
std::string UsageLine(const CLI::App& command) {
    const CLI::App& root = rootOf(command);
    std::string line = "Usage: " + root.get_name();
    const bool forRoot = &command == &root;
    for (const CLI::Option* opt : globalOptions(root)) {
        // A command's usage leaves out --help and --version, which only the tool's shows.
        const bool helpOrVersion = opt == root.get_help_ptr() || opt->check_lname("version");
        if (forRoot || !helpOrVersion) line += " " + usageItem(opt);
    }
    if (forRoot) return line + " COMMAND [ARGS]";
    line += " " + command.get_name();
    // Positionals are held back until all options are written, whatever order the command declared
    // them in, and keep their own order, which is the order they are typed in.
    std::vector<const CLI::Option*> positionals;
    for (const CLI::Option* opt : ownOptions(command)) {
        if (opt->nonpositional()) {
            line += " " + usageItem(opt);
        } else {
            positionals.push_back(opt);
        }
    }
    for (const CLI::Option* opt : positionals) line += " " + usageItem(opt);
    return line;
}

}  // namespace cubbo_cli
