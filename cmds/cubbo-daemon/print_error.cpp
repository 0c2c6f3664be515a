#include "cmds/cubbo-daemon/print_error.h"

#include <cstdio>
#include <string>

namespace cubbo_daemon {

void PrintError(const cornice::Error& error) {
    std::string line = error.message() + "\n";
    // stdio locks the stream for each call, so one fwrite is one uninterrupted line.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace cubbo_daemon
