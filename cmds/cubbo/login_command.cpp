// `cubbo login`: the browser sign-in with the built-in client, then the token stored in the
// configuration folder exactly as the daemon's sign-in stores it. Prints where the token went,
// never the token itself.

#include <iostream>

#include "cmds/cubbo/commands.h"
#include "cmds/cubbo/exit_codes.h"
#include "cmds/cubbo/failure.h"
#include "cmds/cubbo/sign_in_server.h"
#include "services/appconfig/config_folder.h"
#include "services/appconfig/login.h"
#include "services/appconfig/token_file.h"

namespace cubbo_cli {

namespace {

int runLogin() {
    std::cout << "opening the sign-in page in your browser; finish signing in there\n"
              << std::flush;
    auto token = services::appconfig::Login(NewSignInServer);
    if (!token) return Fail(token.error());
    if (auto written = services::appconfig::WriteTokenToConfig(*token); !written) {
        return Fail(written.error());
    }
    auto path = services::appconfig::ConfigFilePath("token");
    if (!path) return Fail(path.error());
    std::cout << "token stored in " << *path << "\n";
    return kExitOk;
}

}  // namespace

void AddLoginCommand(CLI::App& app, Context& ctx) {
    AddCommand(app, ctx, "login", "Sign in through the browser and store the token",
               {"cubbo login"}, [] { return runLogin(); });
}

}  // namespace cubbo_cli
