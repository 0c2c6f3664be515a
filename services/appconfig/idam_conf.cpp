/*
 * Builds the identity client from two settings, each looked up in the environment first and then
 * in a file beside the program. The file is parsed into a map once per build, and a lookup turns
 * to that map only when the variable is unset or empty. The shared client runs this build on first
 * use and keeps the outcome, a failure included, so later changes to the environment or the file
 * reach only callers that build afresh.
 */
#include "services/appconfig/idam_conf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace services::appconfig {

using cornice::Error;
using cornice::Result;

namespace {

std::string trim(const std::string& s) {
    // Stripping '\r' lets a file with CRLF line ends give the same values, since getline removes
    // only the '\n'.
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The settings file as NAME -> value. No file: no settings.
Result<std::map<std::string, std::string>> readSettingsFile(const std::filesystem::path& file) {
    std::map<std::string, std::string> settings;
    // An empty path is how newIdamConf reports that the program's folder is unknown.
    if (file.empty()) return settings;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return settings;
    std::ifstream in(file);
    if (!in) {
        return Error("appconfig: cannot read " + file.string() + ": " + std::strerror(errno));
    }
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only the first '=' splits the line, so "A=b=c" stores "b=c" under "A". A repeated name
        // keeps its last value.
        settings[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return settings;
}

std::optional<std::string> setting(const char* name,
                                   const std::map<std::string, std::string>& file) {
    // An empty variable counts as unset and falls through to the file, where an empty value counts
    // as missing too.
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return std::string(v);
    if (auto it = file.find(name); it != file.end() && !it->second.empty()) return it->second;
    return std::nullopt;
}

Error notConfigured(const char* what, const char* name) {
    return Error(std::string("appconfig: the ") + what + " is not configured: set " + name +
                 " or add it to " + kIdamSettingsFileName + " beside the program");
}

}  // namespace

Result<std::string> programDir() {
#if defined(_WIN32)
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return Error("appconfig: cannot find the program's folder");
    path.resize(n);
    return std::filesystem::path(path).parent_path().string();
#elif defined(__APPLE__)
    uint32_t size = 0;
    // Called without a buffer to learn the size needed, which it writes to size.
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) {
        return Error("appconfig: cannot find the program's folder");
    }
    // Cuts the string at its terminating null, which would otherwise become part of the path.
    path.resize(std::strlen(path.c_str()));
    return std::filesystem::path(path).parent_path().string();
#else
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("appconfig: cannot find the program's folder: " + ec.message());
    return exe.parent_path().string();
#endif
}

Result<cornice::idam::ClientConfig> newIdamConf() {
    // A program whose folder cannot be found has no settings file.
    auto dir = programDir();
    return newIdamConfFrom(dir ? (std::filesystem::path(*dir) / kIdamSettingsFileName).string()
                               : std::string());
}

Result<cornice::idam::ClientConfig> newIdamConfFrom(const std::string& settingsFile) {
    auto file = readSettingsFile(settingsFile);
    if (!file) return file.error();

    // The address is checked first, so when both settings are missing the error names only the
    // address.
    auto address = setting(kIdamURLSetting, *file);
    if (!address) return notConfigured("identity service address", kIdamURLSetting);
    auto secret = setting(kIdamClientSecretSetting, *file);
    if (!secret) return notConfigured("identity client secret", kIdamClientSecretSetting);

    cornice::idam::ClientConfig conf;
    conf.ClientID = kIdamClientID;
    conf.Endpoint = cornice::idam::ProductionEndpoint(*address);
    conf.ClientSecret = *secret;
    return conf;
}

const Result<cornice::idam::ClientConfig>& idamConf() {
    // Never destroyed: a thread that outlives main may still refresh a token while the
    // process exits.
    static const Result<cornice::idam::ClientConfig>* const conf =
        new Result<cornice::idam::ClientConfig>(newIdamConf());
    return *conf;
}

}  // namespace services::appconfig
