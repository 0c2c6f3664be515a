#include "services/repository/remote_index.h"

#include <set>
#include <string>
#include <vector>

#include "cornice/core/quoting.h"
#include "services/repository/file_utils.h"
#include "services/repository/paths.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

Result<services::cubbo::Asset> fetchAsset(const Repo& repo,
                                          const services::cubbo::CubboService& service) {
    if (!repo.AssetID.empty()) return service.FetchAsset(repo.AssetID);
    return service.FetchAssetByTitle(repo.AssetTitle);
}

RevisionIndex revisionToIndex(const services::cubbo::Asset& asset) {
    RevisionIndex index = NewRevisionIndex();
    if (!asset.Latest) return index;
    const auto& revision = *asset.Latest;
    index.RevisionId = revision.Id;
    for (const auto& file : revision.Files) {
        index.Files[file.Path] = file.Sha256;
    }
    for (const auto& dep : revision.Dependencies) {
        // A dependency without a revision has nothing to install, but it stays a dependency:
        // leaving it out would drop it from the next commit's dependency list.
        index.Deps[dep.Title] = DepInfo{dep.Id, dep.Latest ? dep.Latest->Id : std::string()};
    }
    return index;
}

Result<RevisionIndex> RemoteIndex(const Repo& repo, const services::cubbo::CubboService& service) {
    auto asset = fetchAsset(repo, service);
    if (!asset) return asset.error();
    return revisionToIndex(*asset);
}

namespace {

// Every name of the revision that will be joined to a folder of the working copy must stay
// inside it; checked for the whole revision before the first download.
Result<void> checkRevisionNames(const Repo& repo, const RevisionIndex& index) {
    for (const auto& [key, hash] : index.Files) {
        if (auto checked = repo.CheckFileKey(key); !checked) return checked.error();
        if (auto path = repo.contentFilePath(hash); !path) return path.error();
    }
    for (const auto& [name, dep] : index.Deps) {
        if (auto checked = CheckSingleElement(name); !checked) return checked.error();
    }
    return cornice::Ok();
}

}  // namespace

Result<RevisionIndex> fetchLatestData(Repo& repo, const services::cubbo::CubboService& service,
                                      DownloadSession& downloads) {
    auto asset = fetchAsset(repo, service);
    if (!asset) return asset.error();
    repo.AssetID = asset->Id;
    repo.AssetTitle = asset->Title;
    repo.ServerURL = service.BaseURL;

    RevisionIndex index = revisionToIndex(*asset);
    if (auto checked = checkRevisionNames(repo, index); !checked) return checked.error();
    if (!asset->Latest) return index;

    // The contents missing from the store, each once, counted before the first download.
    struct Missing {
        std::string path;
        const services::cubbo::AssetFile* file;
    };
    std::vector<Missing> missing;
    std::set<FileSha256> seen;
    for (const auto& file : asset->Latest->Files) {
        auto path = repo.contentFilePath(file.Sha256);
        if (!path) return path.error();
        if (!seen.insert(file.Sha256).second || regularFileExists(*path)) continue;
        missing.push_back({std::move(*path), &file});
    }
    downloads.progress().AddToTotal(missing.size(), 0);
    // Each download is verified against the hash it is stored under: a wrong or cut-short body
    // never becomes a store entry, and so never a working file or part of a later commit.
    for (const Missing& m : missing) {
        if (auto downloaded = downloads.Download(m.path, m.file->Url, m.file->Sha256);
            !downloaded) {
            return cornice::Error::Wrap("download " + cornice::Quoted(m.file->Path) + ": ",
                                        downloaded.error());
        }
    }
    return index;
}

}  // namespace services::repository
