/*
 * Binds the tool-wide options to one GlobalOptions and puts the parsed values to use. CLI11 keeps
 * references to the fields and fills them while parsing, so the struct must outlive the parse, and
 * the other two functions give meaningful results only after it.
 */
#include "cmds/cubbo/global_options.h"

#include <filesystem>
#include <system_error>

#include "cornice/platform/utf8_path.h"
#include "services/cubbo/server_url.h"

namespace cubbo_cli {

void AddGlobalOptions(CLI::App& app, GlobalOptions& global) {
    app.add_option("-C", global.directories, "run as if cubbo was started in DIR")
        ->allow_extra_args(false)  // one folder per -C: the next word is not a second one
        ->type_name("DIR")
        ->group("Global options");
    app.add_option(
           "--server", global.server,
           std::string("the Cubbo server (default ") + services::cubbo::kDefaultServerURL + ")")
        ->type_name("URL")
        ->group("Global options");
    app.add_flag("-q,--quiet", global.quiet, "print no progress and no summary")
        ->group("Global options");
}

// Each folder is resolved against the one before, so "-C a -C b" ends in a/b. The first failure
// stops the loop, and the process stays in the last folder it entered.
cornice::Result<void> EnterDirectories(const GlobalOptions& global) {
    for (const std::string& dir : global.directories) {
        std::error_code ec;
        std::filesystem::current_path(cornice::platform::PathFromUTF8(dir), ec);
        if (ec) return cornice::Error("cannot change to '" + dir + "': " + ec.message());
    }
    return cornice::Ok();
}

std::string ChosenServer(const GlobalOptions& global) {
    return services::cubbo::ServerBaseURL(global.server);
}

}  // namespace cubbo_cli
