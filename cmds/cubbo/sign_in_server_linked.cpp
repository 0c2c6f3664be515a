// The sign-in listener linked into the tool (the Windows build).

#include "cmds/cubbo/sign_in_server.h"

namespace cubbo_cli {

cornice::Result<std::unique_ptr<cornice::idam::LoopbackServer>> NewSignInServer(
    cornice::idam::LoopbackServerHooks hooks) {
    return cornice::idam::NewLoopbackServer(std::move(hooks));
}

}  // namespace cubbo_cli
