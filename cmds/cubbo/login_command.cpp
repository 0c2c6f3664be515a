// `cubbo login`: the browser sign-in with the built-in client, then the token stored in the
// configuration folder exactly as the daemon's sign-in stores it. Prints where the token went,
// never the token itself; errors go to standard error.

#include <iostream>
#include <string>

#include "cmds/cubbo/commands.h"
#include "services/appconfig/config_folder.h"
#include "services/appconfig/login.h"
#include "services/appconfig/token_file.h"

namespace cubbo_cli {

namespace {

int runLogin() {
    std::cout << "opening the sign-in page in your browser; finish signing in there\n"
              << std::flush;
    auto token = services::appconfig::Login();
    if (!token) {
        std::cerr << token.error().message() << "\n";
        return 1;
    }
    if (auto written = services::appconfig::WriteTokenToConfig(*token); !written) {
        std::cerr << written.error().message() << "\n";
        return 1;
    }
    auto path = services::appconfig::ConfigFilePath("token");
    if (!path) {
        std::cerr << path.error().message() << "\n";
        return 1;
    }
    std::cout << "token stored in " << *path << "\n";
    return 0;
}

}  // namespace

void AddLoginCommand(CLI::App& app, const GlobalOptions& /*global*/, int& exitStatus) {
    CLI::App* login = app.add_subcommand(
        "login", "Sign in through the browser and store the token in the configuration folder");
    login->callback([&exitStatus] { exitStatus = runLogin(); });
}

}  // namespace cubbo_cli
