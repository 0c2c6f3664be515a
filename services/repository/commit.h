#pragma once

// Turning the working tree into a new revision of the asset.

#include <string>

#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/repo.h"
#include "services/repository/transfer_progress.h"

namespace services::repository {

// Uploads every file of the working tree (each read from its content store entry, which is made
// first when missing) as a new revision with commitMsg sent exactly as given, then makes the
// working tree the base under the returned revision id and writes the metadata file.
// Fails with "empty commit message" when the message is only white space and with
// "nothing to commit" when the working tree equals the base. Progress counts the upload: every
// file and byte sent (totals known before it starts).
cornice::Result<RevisionUUID> CommitWorkingCopy(Repo& repo,
                                                const services::cubbo::CubboService& service,
                                                const std::string& commitMsg,
                                                const ProgressFunc& progress = {});

}  // namespace services::repository
