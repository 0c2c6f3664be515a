#pragma once

// The `cubbo` tool: its commands, the global options, the help, and the exit status.

namespace cubbo_cli {

// Parses the command line, runs the chosen command and returns the process's exit status.
int RunTool(int argc, char** argv);

}  // namespace cubbo_cli
