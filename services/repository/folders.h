#pragma once

// Creating and removing folders of a working copy.

#include <string>
#include <string_view>

#include "cornice/core/result.h"
#include "services/repository/confined_dir.h"

namespace services::repository {

// Creates path and every missing parent with permission bits 0755 (before the process's mask);
// an existing folder is fine, an existing file is an error.
cornice::Result<void> makeDirs(const std::string& path);

// Removes path with everything in it; links are removed, not followed. A missing path is fine.
cornice::Result<void> removeAll(const std::string& path);

// Fails, tagged kErrReservedName, when name under the working copy's root is anything but a
// folder or nothing: a user's file or link called "deps" or "artifacts" is never removed to make
// room for the folder of that name.
cornice::Result<void> checkReservedFolder(const DirHandle& root, std::string_view name);

}  // namespace services::repository
