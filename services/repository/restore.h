#pragma once

// Putting back the base revision's content of one file.

#include <string>

#include "cornice/core/result.h"
#include "services/repository/repo.h"

namespace services::repository {

// Copies the content store entry of the file's base hash to filePath (creating missing folders).
// Fails with "file '<filePath>' not in index" when the base does not list the file.
cornice::Result<void> Restore(const Repo& repo, const std::string& filePath);

}  // namespace services::repository
