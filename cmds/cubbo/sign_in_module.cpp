// cubbo-sign-in.so: the loopback server of `cubbo login` with cpp-httplib and the TLS libraries
// behind it, loaded by the tool only when the user signs in (see sign_in_server.h).

#include <utility>

#include "cmds/cubbo/sign_in_server.h"

extern "C" {

__attribute__((visibility("default"))) const char* cubbo_sign_in_module_version() {
    return cubbo_cli::kSignInModuleVersion;
}

// Ownership of the server passes to the caller; nullptr when it could not be made.
__attribute__((visibility("default"))) cornice::idam::LoopbackServer* cubbo_sign_in_new_server(
    cornice::idam::LoopbackServerHooks* hooks) {
    auto server = cornice::idam::NewLoopbackServer(std::move(*hooks));
    return server ? server->release() : nullptr;
}

}
