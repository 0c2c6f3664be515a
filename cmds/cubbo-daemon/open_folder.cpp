/*
 * Checks what the path names right now, then passes the launcher's result back unchanged.
 */
#include "cmds/cubbo-daemon/open_folder.h"

#include <filesystem>
#include <system_error>

namespace cubbo_daemon {

cornice::Result<void> OpenFolder(const std::string& path, const Launcher& launch) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder fails here, as does a missing
    // path.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::directory) {
        return cornice::Error("cannot open '" + path + "': it is no longer a folder");
    }
    return launch(path);
}

}  // namespace cubbo_daemon
