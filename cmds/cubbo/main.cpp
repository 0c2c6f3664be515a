// cubbo: the command-line tool for Cubbo assets and their working copies.

#include <chrono>

#include "cmds/cubbo/application.h"
#include "cornice/log/logger.h"

int main(int argc, char** argv) {
    // Log records are forwarded to New Relic when the environment configures it.
    cornice::log::SetupLoggerFromEnvironment();
    const int status = cubbo_cli::RunTool(argc, argv);
    cornice::log::FlushForwardedRecords(std::chrono::seconds(2));
    return status;
}
