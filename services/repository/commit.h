#pragma once

// Turning the working tree into a new revision of the asset.

#include <string>
#include <string_view>

#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/repo.h"
#include "services/repository/transfer_progress.h"

namespace services::repository {

// Tag of a commit refused because the asset has a newer revision than the working copy's base.
inline constexpr std::string_view kErrOutdatedBase = "commit.outdated_base";
// Tag of a commit refused because a file's name is not valid UTF-8 or holds a control character.
inline constexpr std::string_view kErrBadFileName = "commit.bad_file_name";

struct CommitOptions {
    // Counts the upload: every file and byte sent (totals known before it starts).
    ProgressFunc progress;
    // Commit even when the asset's latest revision is not the working copy's base. The new
    // revision is then the working tree as it is, without the changes of the revisions between.
    bool force = false;
};

// Uploads every file of the working tree (each read from its content store entry, which is made
// first when missing) as a new revision with commitMsg sent exactly as given, then makes the
// working tree the base under the returned revision id and writes the metadata file.
// Fails with "empty commit message" when the message is only white space and with
// "nothing to commit" when the working tree equals the base. Before anything is sent, every
// file name is checked (kErrBadFileName, or kErrReservedName for a root file called "deps" or
// "artifacts", which no revision may hold) and, unless options.force, the base must still be
// the asset's latest revision (kErrOutdatedBase). An answer without a revision id fails and
// leaves the base as it was.
cornice::Result<RevisionUUID> CommitWorkingCopy(Repo& repo,
                                                const services::cubbo::CubboService& service,
                                                const std::string& commitMsg,
                                                const CommitOptions& options = {});

// The name check of a commit, for one key.
cornice::Result<void> checkCommitName(const Repo& repo, const FileKey& key);

// Fails tagged kErrOutdatedBase when the asset's latest revision is not repo's base.
cornice::Result<void> checkBaseIsLatest(const Repo& repo,
                                        const services::cubbo::CubboService& service);

}  // namespace services::repository
