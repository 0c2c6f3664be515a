// cubbo: the command-line tool for Cubbo assets and their working copies.

#include <chrono>
#include <string>
#include <vector>

#include "cmds/cubbo/application.h"
#include "cornice/log/logger.h"
#include "cornice/platform/console.h"

int main(int argc, char** argv) {
    // Log records are forwarded to New Relic when the environment configures it.
    cornice::log::SetupLoggerFromEnvironment();
    cornice::platform::UseUTF8Console();
    std::vector<std::string> args = cornice::platform::ProgramArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const int status = cubbo_cli::RunTool(static_cast<int>(args.size()), pointers.data());
    cornice::log::FlushForwardedRecords(std::chrono::seconds(2));
    return status;
}
