#include "services/appconfig/login.h"

#include "services/appconfig/idam_conf.h"

namespace services::appconfig {

cornice::Result<cornice::idam::Token> Login() {
    return Login(cornice::idam::SignInOptions{});
}

cornice::Result<cornice::idam::Token> Login(const cornice::idam::SignInOptions& options) {
    const auto& conf = idamConf();
    if (!conf) return conf.error();
    return conf->Authenticate(options);
}

}  // namespace services::appconfig
