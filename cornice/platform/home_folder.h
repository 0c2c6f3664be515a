#pragma once

// The current user's home folder.

#include <string>

#include "cornice/core/result.h"

namespace cornice::platform {

// The home folder as the operating system reports it for the current user: HOME on POSIX,
// falling back to the user database; the user profile folder (USERPROFILE) on Windows.
Result<std::string> UserHomeDir();

}  // namespace cornice::platform
