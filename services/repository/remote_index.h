#pragma once

// The index of the asset's latest revision on the server, and fetching it with its contents.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// One content of the revision, now in the content store: its entry, and the keys that hold it
// (in key order) and are not written yet.
struct StoredContent {
    const std::string& entryPath;
    std::span<const FileKey> keys;
};
// What to do with a content once it is in the store; its error is that content's error.
using WhenStored = std::function<cornice::Result<void>(const StoredContent&)>;
// Where the first key of a content being downloaded is written while the content streams
// (nullopt: it is not, and is left to whenStored); its error is that content's error.
using StreamInto = std::function<cornice::Result<std::optional<FilePlace>>(const FileKey&)>;

// Fetches the asset, refreshes AssetID, AssetTitle and ServerURL of repo (in memory), checks that
// every name of the latest revision stays inside the working copy, and downloads every content
// not yet in the content store, each once. Contents downloaded before a failure stay in the store.
// streamInto, when given, gives a place for a downloaded content's first key, which then gets the
// body while it streams. whenStored, when given, runs once every download is done for every
// content with keys left (all of them, or all but the first one streamInto took), in the order of
// the contents' first keys. The error returned is the first one in that order among the
// downloads, else among the whenStored.
cornice::Result<RevisionIndex> fetchLatestData(Repo& repo,
                                               const services::cubbo::CubboService& service,
                                               DownloadSession& downloads,
                                               const WhenStored& whenStored = {},
                                               const StreamInto& streamInto = {});

}  // namespace services::repository
