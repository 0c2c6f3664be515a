#pragma once

// The index of the asset's latest revision on the server, and fetching it with its contents.

#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/download_session.h"
#include "services/repository/repo.h"

namespace services::repository {

// The asset of the working copy: by AssetID when known, else by AssetTitle.
cornice::Result<services::cubbo::Asset> fetchAsset(const Repo& repo,
                                                   const services::cubbo::CubboService& service);

// The latest revision as an index (an empty index when the asset has none). Changes nothing and
// downloads nothing.
cornice::Result<RevisionIndex> RemoteIndex(const Repo& repo,
                                           const services::cubbo::CubboService& service);

// The index of an asset's latest revision as the server describes it. A dependency whose asset
// has no revision yet is kept, with an empty RevisionId.
RevisionIndex revisionToIndex(const services::cubbo::Asset& asset);

// Fetches the asset, refreshes AssetID, AssetTitle and ServerURL of repo (in memory), checks that
// every name of the latest revision stays inside the working copy, and downloads every content
// not yet in the content store, each once. Contents downloaded before a failure stay in the store.
cornice::Result<RevisionIndex> fetchLatestData(Repo& repo,
                                               const services::cubbo::CubboService& service,
                                               DownloadSession& downloads);

}  // namespace services::repository
