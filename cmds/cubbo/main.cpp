// cubbo: the command-line tool for Cubbo working copies.

#include <iostream>

#include "cmds/cubbo/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"cubbo: work with Cubbo assets and their local working copies"};
    app.set_version_flag("--version", "cubbo 0.1.0");
    app.require_subcommand(1);

    cubbo_cli::GlobalOptions global;
    app.add_option("--server", global.server, "Cubbo server base URL (default http://127.0.0.1:8080)");

    int exitStatus = 0;
    // Register commands here as they are added (one line each).
    cubbo_cli::AddLoginCommand(app, global, exitStatus);
    cubbo_cli::AddInfoCommand(app, global, exitStatus);
    cubbo_cli::AddWorkingCopyCommands(app, global, exitStatus);
    cubbo_cli::AddAssetsCommand(app, global, exitStatus);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return exitStatus;
}
