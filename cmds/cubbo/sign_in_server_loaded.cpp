// The sign-in listener loaded from the tool's module on first use (Linux).

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "cmds/cubbo/sign_in_server.h"

namespace cubbo_cli {

namespace {

using NewServerFunc = cornice::idam::LoopbackServer* (*)(cornice::idam::LoopbackServerHooks*);
using VersionFunc = const char* (*)();

const std::string kReinstallAdvice =
    "reinstall cubbo (Debian, Ubuntu: apt install --reinstall cubbo)";

// The tool's own file, links resolved; empty when the system does not say.
std::string toolPath() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path)) return {};
    return std::string(path, static_cast<std::size_t>(n));
}

// Opens one candidate and checks that it is the module of this very version.
cornice::Result<NewServerFunc> openModule(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        return cornice::Error(reason != nullptr ? reason : path + ": cannot be loaded");
    }
    auto version = reinterpret_cast<VersionFunc>(::dlsym(handle, kSignInModuleVersionSymbol));
    auto newServer = reinterpret_cast<NewServerFunc>(::dlsym(handle, kSignInModuleServerSymbol));
    if (version == nullptr || newServer == nullptr) {
        ::dlclose(handle);
        return cornice::Error(path + ": not a sign-in module of cubbo");
    }
    if (std::string found = version(); found != kSignInModuleVersion) {
        ::dlclose(handle);
        return cornice::Error(path + ": belongs to cubbo " + found + ", not to this cubbo " +
                              kSignInModuleVersion);
    }
    // Never unloaded: servers it made may outlive any one sign-in.
    return newServer;
}

// Where the module is looked for, in order: beside the tool (the build tree), then in the
// folder the installation puts it in, relative to the tool's own folder.
std::vector<std::string> SignInModuleCandidates(const std::string& toolPath) {
    const std::string::size_type slash = toolPath.rfind('/');
    // Without the tool's own path, only the loader's search remains.
    if (slash == std::string::npos) return {kSignInModuleName};
    const std::string folder = toolPath.substr(0, slash + 1);
    return {folder + kSignInModuleName,
            folder + kSignInModuleFolder + "/" + kSignInModuleName};
}

cornice::Result<NewServerFunc> loadModule() {
    std::string reasons;
    for (const std::string& candidate : SignInModuleCandidates(toolPath())) {
        auto opened = openModule(candidate);
        if (opened) return opened;
        reasons += (reasons.empty() ? "" : "; ") + opened.error().message();
    }
    return cornice::Error("cannot load the sign-in module of cubbo, " +
                          std::string(kSignInModuleName) + " (" + reasons + "): " +
                          kReinstallAdvice);
}

}  // namespace

cornice::Result<std::unique_ptr<cornice::idam::LoopbackServer>> NewSignInServer(
    cornice::idam::LoopbackServerHooks hooks) {
    // Loaded once, the first time a sign-in needs it; a failure is the same every time.
    static const cornice::Result<NewServerFunc> newServer = loadModule();
    if (!newServer) return newServer.error();
    cornice::idam::LoopbackServer* server = (*newServer)(&hooks);
    if (server == nullptr) return cornice::Error("the sign-in module of cubbo made no server");
    return std::unique_ptr<cornice::idam::LoopbackServer>(server);
}

}  // namespace cubbo_cli
