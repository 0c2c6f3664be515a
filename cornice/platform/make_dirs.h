#pragma once

// Creating a folder with its missing parents.

#include <string>

#include "cornice/core/result.h"

namespace cornice::platform {

// Creates path and its missing parents, with permission bits 0755 (before the process's mask)
// where the system has them. An existing folder is fine; an existing file of another kind, or
// a folder made by someone else in the meantime, is handled: the first fails, the second is
// fine.
Result<void> MakeDirs(const std::string& path);

}  // namespace cornice::platform
