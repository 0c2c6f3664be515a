#pragma once

// Installing an asset's dependencies: each dependency, direct or nested, is downloaded once into
// .cubbo-cli/deps/<name> and linked by a directory symbolic link from the "deps" folder of every
// parent that needs it (the working-copy root for direct dependencies).

#include <string>

#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/download_session.h"
#include "services/repository/repo.h"

namespace services::repository {

// Installs the dependency called name at revisionId unless its install folder already exists
// (which makes a shared dependency download once and ends cycles), then links it from
// parentPath's "deps" folder. A dependency without a revision (empty revisionId) has no files:
// it gets an empty install folder and its link, and nothing is fetched.
cornice::Result<void> addDependency(const Repo& repo, const std::string& name,
                                    const RevisionUUID& revisionId, const std::string& parentPath,
                                    const services::cubbo::CubboService& service,
                                    DownloadSession& downloads);

// Removes every installed dependency and the root "deps" folder (links removed, not followed),
// then installs the dependencies of index.
cornice::Result<void> reinstallDependencies(const Repo& repo, const RevisionIndex& index,
                                            const services::cubbo::CubboService& service,
                                            DownloadSession& downloads);

}  // namespace services::repository
