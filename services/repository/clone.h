#pragma once

// Creating a working copy of an asset's latest revision.

#include <functional>
#include <string>
#include <string_view>

#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/download_session.h"
#include "services/repository/repo.h"

namespace services::repository {

// Tag of the error "'<localPath>' already exists" of a clone into a path that is taken.
inline constexpr std::string_view kErrAlreadyExists = "clone.already_exists";

// Receives the new Repo of a clone before anything else happens and names the asset to clone by
// setting its AssetTitle or its AssetID.
using CloneSource = std::function<void(Repo&)>;

// The CloneSource that names the asset by its title.
CloneSource FromAssetTitle(std::string title);

// Creates the working copy at localPath (which must not exist, not even as an empty folder),
// fetches the asset's latest revision, fills the working tree, installs the dependencies and
// writes the metadata file. A failure (a cancel through progress included) removes the folder
// it created, and the missing parents it made on the way, so that a retry can succeed; a
// folder that existed before is never touched.
cornice::Result<Repo> Clone(const std::string& localPath,
                            const services::cubbo::CubboService& service,
                            const CloneSource& setSource, const ProgressFunc& progress = {});

}  // namespace services::repository
