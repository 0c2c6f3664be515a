#include "cmds/cubbo-daemon/local_assets.h"

#include "services/appconfig/config_folder.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cubbo_daemon {

namespace fs = std::filesystem;

namespace {
constexpr const char* kAssetsDirName = "ferrovale_assets";

// mkdir -p with permission bits 0755 before the process's umask.
cornice::Result<void> makeDirs(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return cornice::Ok();
    fs::path current;
    for (const fs::path& part : dir) {
        current /= part;
        if (fs::is_directory(current, ec)) continue;
        ec.clear();
#ifdef _WIN32
        fs::create_directory(current, ec);
#else
        if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
        }
#endif
        if (ec && !fs::is_directory(current)) {
            return cornice::Error("mkdir " + current.string() + ": " + ec.message());
        }
    }
    return cornice::Ok();
}
}  // namespace

cornice::Result<std::string> localAssetsDir() {
    auto home = services::appconfig::UserHomeDir();
    if (!home) return home.error();
    fs::path dir = fs::path(*home) / kAssetsDirName;
    if (auto made = makeDirs(dir); !made) return made.error();
    return dir.string();
}

}  // namespace cubbo_daemon
