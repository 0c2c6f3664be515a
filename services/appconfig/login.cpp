/*
 * Signs the user in through the process-wide identity client, returning its configuration error
 * before any sign-in starts; the listener form only wraps its argument in options and calls the
 * other.
 */
#include "services/appconfig/login.h"

#include <utility>

#include "services/appconfig/idam_conf.h"

namespace services::appconfig {

cornice::Result<cornice::idam::Token> Login(cornice::idam::NewLoopbackServerFunc newServer) {
    cornice::idam::SignInOptions options;
    options.newServer = std::move(newServer);
    return Login(options);
}

cornice::Result<cornice::idam::Token> Login(const cornice::idam::SignInOptions& options) {
    const auto& conf = idamConf();
    if (!conf) return conf.error();
    return conf->Authenticate(options);
}

}  // namespace services::appconfig
