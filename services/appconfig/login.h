#pragma once

// Signing the user in with the built-in client (see idam_conf.h).

#include "cornice/core/result.h"
#include "cornice/idam/authenticate.h"
#include "cornice/idam/token.h"

namespace services::appconfig {

// Runs the interactive browser sign-in with the built-in client and returns its result
// unchanged. Stores nothing (the caller writes the token with WriteTokenToConfig) and blocks
// until the sign-in has ended. Fails without opening anything when the deployment's settings
// are missing. newServer makes the listener for the browser's redirect (see SignInOptions).
cornice::Result<cornice::idam::Token> Login(cornice::idam::NewLoopbackServerFunc newServer);

// The same with other sign-in settings (another listener port or opener in tests).
cornice::Result<cornice::idam::Token> Login(const cornice::idam::SignInOptions& options);

}  // namespace services::appconfig
