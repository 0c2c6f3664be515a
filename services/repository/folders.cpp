#include "services/repository/folders.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "services/repository/paths.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

Result<void> makeDirs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return cornice::Ok();
        return Error("mkdir " + path + ": " + std::strerror(ENOTDIR));
    }
    const std::string parent = DirName(path);
    if (parent != path) {
        if (auto made = makeDirs(parent); !made) return made;
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return Error("mkdir " + path + ": " + std::strerror(errno));
    }
    return cornice::Ok();
}

Result<void> removeAll(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return Error("remove " + path + ": " + ec.message());
    return cornice::Ok();
}

}  // namespace services::repository
