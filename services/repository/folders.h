#pragma once

// Creating and removing folders of a working copy.

#include <string>

#include "cornice/core/result.h"

namespace services::repository {

// Creates path and every missing parent with permission bits 0755 (before the process's mask);
// an existing folder is fine, an existing file is an error.
cornice::Result<void> makeDirs(const std::string& path);

// Removes path with everything in it; links are removed, not followed. A missing path is fine.
cornice::Result<void> removeAll(const std::string& path);

}  // namespace services::repository
