/*
 * Finds the assets folder under the user's home and makes sure it exists before handing out its
 * path; if either step fails, that step's error is returned instead.
 */
#include "cmds/cubbo-daemon/local_assets.h"

#include <filesystem>

#include "services/appconfig/config_folder.h"
#include "services/repository/folders.h"

namespace cubbo_daemon {

namespace {
constexpr const char* kAssetsDirName = "ferrovale_assets";
}  // namespace

cornice::Result<std::string> localAssetsDir() {
    auto home = services::appconfig::UserHomeDir();
    if (!home) return home.error();
    const std::string dir = (std::filesystem::path(*home) / kAssetsDirName).string();
    if (auto made = services::repository::makeDirs(dir); !made) return made.error();
    return dir;
}

}  // namespace cubbo_daemon
