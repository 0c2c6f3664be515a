#pragma once

// The per-user configuration folder ".ferrovale" in the home folder.

#include <string>
#include <string_view>

#include "cornice/core/result.h"

namespace services::appconfig {

// The home folder as the operating system reports it for the current user (HOME on POSIX,
// falling back to the user database; the user profile folder on Windows).
cornice::Result<std::string> UserHomeDir();

// The configuration folder, created with any missing parents (0755) every time it is asked
// for. A folder that cannot be created fails with that error.
cornice::Result<std::string> ConfigRootDir();

// The configuration folder joined with a file name; ConfigRootDir's error when it fails.
cornice::Result<std::string> ConfigFilePath(std::string_view fileName);

}  // namespace services::appconfig
