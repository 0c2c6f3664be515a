#pragma once

// The listener for the browser's redirect during `cubbo login`.
//
// On Linux it lives in a module of its own (cubbo-sign-in.so), loaded only when the user signs
// in: it brings cpp-httplib and the TLS libraries, whose loading and set-up would otherwise
// cost every command, a status of an unchanged tree included, more than the command's own
// work. Elsewhere (Windows) it is linked into the tool.

#include <memory>

#include "cornice/core/result.h"
#include "cornice/idam/loopback_server.h"

namespace cubbo_cli {

// A cornice::idam::NewLoopbackServerFunc: loads the module on the first call (Linux).
cornice::Result<std::unique_ptr<cornice::idam::LoopbackServer>> NewSignInServer(
    cornice::idam::LoopbackServerHooks hooks);

#ifndef _WIN32
// The module's file name, and the folder it is installed to, relative to the tool's own folder.
inline constexpr const char* kSignInModuleName = "cubbo-sign-in.so";
inline constexpr const char* kSignInModuleFolder = CUBBO_SIGN_IN_MODULE_FOLDER;

// The C entry points of the module and the version both sides are built as.
inline constexpr const char* kSignInModuleVersionSymbol = "cubbo_sign_in_module_version";
inline constexpr const char* kSignInModuleServerSymbol = "cubbo_sign_in_new_server";
inline constexpr const char* kSignInModuleVersion = CUBBO_SIGN_IN_MODULE_VERSION;
#endif

}  // namespace cubbo_cli
