#include "services/appconfig/config_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace services::appconfig {

namespace {

constexpr std::string_view kConfigFolderName = ".ferrovale";

cornice::Error OSError(std::string_view op, const std::string& path, int err) {
    return cornice::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

// Creates path and its missing parents with 0755 (before the process's mask). An existing
// folder is fine; an existing file of another kind is not.
cornice::Result<void> MkdirAll(const std::filesystem::path& path) {
#ifdef _WIN32
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return cornice::Error("mkdir " + path.string() + ": " + ec.message());
    return cornice::Ok();
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return cornice::Ok();
        return OSError("mkdir", path.string(), ENOTDIR);
    }
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        if (auto r = MkdirAll(parent); !r) return r;
    }
    if (::mkdir(path.c_str(), 0755) != 0) {
        int err = errno;
        // Made by someone else in the meantime.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return cornice::Ok();
        return OSError("mkdir", path.string(), err);
    }
    return cornice::Ok();
#endif
}

}  // namespace

cornice::Result<std::string> UserHomeDir() {
#ifdef _WIN32
    const char* profile = std::getenv("USERPROFILE");
    if (profile == nullptr || *profile == '\0') {
        return cornice::Error("%userprofile% is not defined");
    }
    return std::string(profile);
#else
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && pw.pw_dir != nullptr && *pw.pw_dir != '\0') {
        return std::string(pw.pw_dir);
    }
    return cornice::Error("$HOME is not defined");
#endif
}

cornice::Result<std::string> ConfigRootDir() {
    auto home = UserHomeDir();
    if (!home) return home.error();
    std::filesystem::path dir = std::filesystem::path(*home) / kConfigFolderName;
    if (auto made = MkdirAll(dir); !made) return made.error();
    return dir.string();
}

cornice::Result<std::string> ConfigFilePath(std::string_view fileName) {
    auto root = ConfigRootDir();
    if (!root) return root.error();
    return (std::filesystem::path(*root) / fileName).string();
}

}  // namespace services::appconfig
