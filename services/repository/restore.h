#pragma once

// Putting back the base revision's content of one file.

#include <string>
#include <string_view>

#include "cornice/core/result.h"
#include "services/repository/repo.h"

namespace services::repository {

// Tag of a restore whose store entry does not hold the bytes it is named after (damaged on disk,
// or changed by another program). The entry is removed, so the next update downloads it again.
inline constexpr std::string_view kErrStoreEntryDamaged = "repository.store_entry_damaged";

// Copies the content store entry of the file's base hash to filePath (creating missing folders),
// checking its bytes against the hash while it copies: the file is replaced only by the content
// of the base. Fails with "file '<filePath>' not in index" when the base does not list the file.
cornice::Result<void> Restore(const Repo& repo, const std::string& filePath);

}  // namespace services::repository
