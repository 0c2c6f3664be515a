/*
 * Resolves a per-user folder under the home folder, creates it on each request and builds file
 * paths inside it, handing the first failure back unchanged.
 */
#include "services/appconfig/config_folder.h"

#include <filesystem>
#include <string>

#include "cornice/platform/home_folder.h"
#include "cornice/platform/make_dirs.h"
#include "cornice/platform/utf8_path.h"

namespace services::appconfig {

namespace {

constexpr std::string_view kConfigFolderName = ".ferrovale";

// Both pieces are read as UTF-8 and joined as filesystem paths, so the platform picks the
// separator. The name must be relative: joining an absolute path would drop the folder.
std::string join(const std::string& folder, std::string_view name) {
    using cornice::platform::PathFromUTF8;
    return cornice::platform::PathToUTF8(PathFromUTF8(folder) / PathFromUTF8(name));
}

}  // namespace

cornice::Result<std::string> UserHomeDir() {
    return cornice::platform::UserHomeDir();
}

cornice::Result<std::string> ConfigRootDir() {
    auto home = UserHomeDir();
    if (!home) return home.error();
    std::string dir = join(*home, kConfigFolderName);
    if (auto made = cornice::platform::MakeDirs(dir); !made) return made.error();
    return dir;
}

cornice::Result<std::string> ConfigFilePath(std::string_view fileName) {
    auto root = ConfigRootDir();
    if (!root) return root.error();
    return join(*root, fileName);
}

}  // namespace services::appconfig
