#pragma once

// Build artifacts of the base revision, fetched into the root folder "artifacts".

#include <string>
#include <vector>

#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/download_session.h"
#include "services/repository/repo.h"

namespace services::repository {

// Replaces the "artifacts" folder with the artifacts of the base revision, downloaded a few at a
// time (started in the order the revision lists them; of two with one path, the later one is
// kept), and returns their paths relative to the root (one per artifact, in that order). A
// service error leaves the folder untouched; a failed download (the first failing one in the
// listed order is reported) leaves the artifacts fetched so far.
cornice::Result<std::vector<std::string>> FetchArtifacts(
    const Repo& repo, const services::cubbo::CubboService& service,
    const ProgressFunc& progress = {});

}  // namespace services::repository
