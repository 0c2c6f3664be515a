#pragma once

// The help of the tool and of each command, in the manner of git's: a usage line that names
// every value (DIR, URL, TITLE, PATH ...), the one-line description, the command's options, the
// global options and examples. The same text feeds the manual pages (help2man) and the shell
// completions are made from the same definitions.

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

namespace cubbo_cli {

// The formatter that CLI11 uses for --help and that `cubbo help` prints with.
std::shared_ptr<CLI::FormatterBase> NewHelpFormatter();

// The help of the tool itself (CLI11's App::help would give that of the chosen command).
std::string ToolHelp(const CLI::App& app);

// "Usage: cubbo clone [-C DIR] ... TITLE [DIR]": the usage line of the tool or of one command.
std::string UsageLine(const CLI::App& command);

}  // namespace cubbo_cli
