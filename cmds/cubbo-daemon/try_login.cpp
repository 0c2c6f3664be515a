/*
 * Signs in through a loopback server and stores the token only if that succeeded; either failure
 * goes to PrintError, and the caller gets no result.
 */
#include "cmds/cubbo-daemon/try_login.h"

#include "cmds/cubbo-daemon/print_error.h"
#include "cornice/idam/loopback_server.h"
#include "services/appconfig/login.h"
#include "services/appconfig/token_file.h"

namespace cubbo_daemon {

void tryLogin() {
    auto token = services::appconfig::Login(cornice::idam::NewLoopbackServer);
    if (!token) {
        PrintError(token.error());
        return;
    }
    if (auto stored = services::appconfig::WriteTokenToConfig(*token); !stored) {
        PrintError(stored.error());
    }
}

}  // namespace cubbo_daemon
