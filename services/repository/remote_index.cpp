#include "services/repository/remote_index.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cornice/core/quoting.h"
#include "services/repository/file_utils.h"
#include "services/repository/paths.h"
#include "services/repository/store_recovery.h"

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

    // The contents missing from the store, each once, in key order (the order errors are
    // reported in). Each download is verified against the hash it is stored under: a wrong or
    // cut-short body never becomes a store entry, and so never a working file or part of a
    // later commit.
    std::vector<const services::cubbo::AssetFile*> files;
    for (const auto& file : asset->Latest->Files) files.push_back(&file);
    std::stable_sort(files.begin(), files.end(),
                     [](const auto* a, const auto* b) { return a->Path < b->Path; });
    // An entry that exists is not downloaded again: it must be whole.
    if (auto recovered = RecoverStoreAfterRestart(repo); !recovered) return recovered.error();
    std::vector<DownloadJob> missing;
    std::set<FileSha256> seen;
    for (const services::cubbo::AssetFile* file : files) {
        auto path = repo.contentFilePath(file->Sha256);
        if (!path) return path.error();
        if (!seen.insert(file->Sha256).second || regularFileExists(*path)) continue;
        missing.push_back(DownloadToPath(*path, file->Url, file->Sha256,
                                         "download " + cornice::Quoted(file->Path) + ": "));
    }
    if (!missing.empty()) {
        if (auto noted = NoteStoreWrites(repo); !noted) return noted.error();
    }
    if (auto downloaded = downloads.DownloadAll(std::move(missing)); !downloaded) {
        return downloaded.error();
    }
    return index;
}

}  // namespace services::repository
