// The reference server for Windows test programs, which run under Wine: started and stopped by
// devserver/testing/launcher.mjs running natively beside them (see dev_server.h).

#ifdef _WIN32

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <utility>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cornice/platform/wide_string.h"
#include "devserver/testsupport/dev_server.h"

namespace cubbo::testsupport {
namespace {

using nlohmann::json;
using cornice::platform::Narrow;
using cornice::platform::Widen;

// "http://127.0.0.1:PORT" of the launcher.
std::string launcherURL() {
    const char* url = std::getenv("CUBBO_DEVSERVER_LAUNCHER");
    if (url == nullptr || *url == '\0') {
        throw std::runtime_error(
            "CUBBO_DEVSERVER_LAUNCHER is not set: the Windows tests start their reference "
            "servers through devserver/testing/launcher.mjs (run them with scripts/test "
            "--windows)");
    }
    return url;
}

// Posts request to the launcher's route and returns its answer; throws on failure.
json ask(const std::string& route, const json& request) {
    httplib::Client client(launcherURL());
    client.set_read_timeout(120, 0);
    auto r = client.Post(route.c_str(), request.dump(), "application/json");
    if (!r) {
        throw std::runtime_error("reference-server launcher " + route + ": " +
                                 httplib::to_string(r.error()));
    }
    json answer = json::parse(r->body, nullptr, false);
    if (r->status != 200 || answer.is_discarded()) {
        std::string error = answer.is_object() && answer.contains("error")
                                ? answer["error"].get<std::string>()
                                : r->body;
        throw std::runtime_error("reference-server launcher " + route + ": " + error);
    }
    return answer;
}

// Wine's own translations between its drives and the Linux file system.
using PathConverter = char* (*)(const wchar_t*);
using DosPathConverter = wchar_t* (*)(const char*);

template <typename Fn>
Fn wineFunction(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto fn = kernel ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)))
                     : nullptr;
    if (fn == nullptr) {
        throw std::runtime_error(std::string("not running under Wine (no ") + name + ")");
    }
    return fn;
}

// The Linux path of a Windows path, for the native reference server and its tools.
std::string unixPath(const std::string& windowsPath) {
    char* unix = wineFunction<PathConverter>("wine_get_unix_file_name")(
        Widen(windowsPath).c_str());
    if (unix == nullptr) throw std::runtime_error("no Linux path for " + windowsPath);
    std::string out(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// The Windows path of a Linux path.
std::string windowsPath(const std::string& unixPathText) {
    wchar_t* dos = wineFunction<DosPathConverter>("wine_get_dos_file_name")(unixPathText.c_str());
    if (dos == nullptr) throw std::runtime_error("no Windows path for " + unixPathText);
    std::string out = Narrow(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return out;
}

// The variables the reference server and its tools read (CUBBO_*): a child started here would
// inherit them, the launcher's servers get them passed on.
json serverEnvironment() {
    json env = json::object();
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::string text = Narrow(entry);
        std::size_t eq = text.find('=', 1);
        if (text.rfind("CUBBO_", 0) == 0 && eq != std::string::npos) {
            env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    FreeEnvironmentStringsW(block);
    return env;
}

}  // namespace

DevServer::DevServer(DevServerOptions options) : options_(std::move(options)) {}

std::unique_ptr<DevServer> DevServer::Start(const DevServerOptions& options) {
    std::unique_ptr<DevServer> server(new DevServer(options));
    std::vector<std::string> args = detail::ServerArguments(options);
    if (!options.stateDir.empty()) {
        args.push_back("--state");
        args.push_back(unixPath(options.stateDir));
    }
    json answer = ask("/start", {{"args", args}, {"env", serverEnvironment()}});
    server->launcherId_ = answer["id"].get<std::string>();
    server->url_ = answer["url"].get<std::string>();
    server->port_ = answer["port"].get<int>();
    server->stateDir_ = windowsPath(answer["stateDir"].get<std::string>());
    return server;
}

DevServer::~DevServer() {
    try {
        Stop();
    } catch (const std::exception&) {
        // The launcher stops what is left when it ends.
    }
}

std::string DevServer::Output() const {
    return ask("/output", {{"id", launcherId_}})["output"].get<std::string>();
}

void DevServer::Stop() {
    if (launcherId_.empty()) return;
    ask("/stop", {{"id", launcherId_}});
}

void DevServer::Restart() {
    json answer = ask("/restart", {{"id", launcherId_}});
    url_ = answer["url"].get<std::string>();
    port_ = answer["port"].get<int>();
}

std::string DevServer::TokenJson(int expiresInSeconds) const {
    return ask("/token", {{"id", launcherId_}, {"expiresIn", expiresInSeconds}})["json"]
        .get<std::string>();
}

std::string DevServer::Seed(const std::string& title, const std::string& fromDir,
                            const std::string& message, const std::vector<std::string>& deps,
                            const std::vector<std::string>& artifacts) const {
    // Artifacts are "PATH=FILE": the file is read by the native tool.
    std::vector<std::string> nativeArtifacts;
    for (const std::string& a : artifacts) {
        std::size_t eq = a.find('=');
        nativeArtifacts.push_back(eq == std::string::npos
                                      ? a
                                      : a.substr(0, eq + 1) + unixPath(a.substr(eq + 1)));
    }
    auto args = detail::SeedArguments(url_, title, unixPath(fromDir), message, deps,
                                      nativeArtifacts);
    args.erase(args.begin(), args.begin() + 2);  // the launcher names the server itself
    return ask("/seed", {{"id", launcherId_}, {"args", args}})["revision"].get<std::string>();
}

}  // namespace cubbo::testsupport

#endif
