#pragma once

// Bringing a working copy up to its asset's latest revision.

#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/download_session.h"
#include "services/repository/repo.h"
#include "services/repository/switch_to_index.h"

namespace services::repository {

// Fetches the latest revision, switches the working tree to it and makes it the base (also when
// conflicts were recorded). Returns only after BaseIndex and the metadata file name the new
// revision; a failure leaves both at the old base.
cornice::Result<Conflicts> Rebase(Repo& repo, const services::cubbo::CubboService& service,
                                  SwitchType switchType, const ProgressFunc& progress = {});

}  // namespace services::repository
