#pragma once

// The local changes of a working copy.

#include "cornice/core/result.h"
#include "services/repository/index_diff.h"
#include "services/repository/repo.h"

namespace services::repository {

// The working tree (mine) against the base (yours): New is added locally, Removed deleted
// locally. Dependencies always compare Untouched (the working tree takes the base's).
cornice::Result<RevisionsDiff> Status(const Repo& repo);

}  // namespace services::repository
