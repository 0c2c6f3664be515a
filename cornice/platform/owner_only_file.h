#pragma once

// Files that hold credentials: readable and writable by their owner alone.

#include <string>
#include <string_view>

#include "cornice/core/result.h"

namespace cornice::platform {

// Writes data to a new file beside path that only the current user may read or write, flushes
// it to disk and renames it over path, so that a reader sees the old content or the new, never
// a mix, and a failed write leaves the old file as it was. POSIX: permission bits 0600 whatever
// the process's mask. Windows: a protected access list that grants the current user alone,
// inheriting nothing from the folder; the rename has POSIX semantics where the system offers
// them (readers of the old file keep it), else a target that a reader holds open for a moment
// is waited for (about a second). The temporary file is removed when a step fails.
Result<void> ReplaceWithOwnerOnlyFile(const std::string& path, std::string_view data);

}  // namespace cornice::platform
