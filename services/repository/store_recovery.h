#pragma once

// The content store after a power loss.
//
// Entries are written under a temporary name and renamed into place without being flushed to
// disk one by one (one flush per small file would cost more than the whole transfer). After a
// power loss, an entry renamed into place whose data never reached the disk can be an empty or
// partial file under its hash name, and it would be trusted for ever: an entry that exists is
// never downloaded again, and copies out of the store are not re-hashed.
//
// So before an operation writes entries it records, in the metadata folder's file
// "store_unsynced" (itself flushed to disk), which start of the system it runs in. An operation
// that finds the record of another start knows that the system went down since entries were
// written, perhaps before writing them out: it checks every entry against its name, removes
// those that do not match (they are fetched again when needed), and removes the record. Within
// the same start of the system the entries are whole (the system's cache holds what the disk may
// not yet), so there is nothing to check, and the record stays until the next restart.

#include "cornice/core/result.h"
#include "services/repository/repo.h"

namespace services::repository {

// Before writing entries into the store: records the current start of the system unless it
// is already recorded.
cornice::Result<void> NoteStoreWrites(const Repo& repo);

// Before trusting entries of the store: when the record names another start of the system,
// removes every entry whose content does not match its name, then the record.
cornice::Result<void> RecoverStoreAfterRestart(const Repo& repo);

}  // namespace services::repository
