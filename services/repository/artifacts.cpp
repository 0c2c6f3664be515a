#include "services/repository/artifacts.h"

#include "services/repository/folders.h"
#include "services/repository/paths.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

Result<std::vector<std::string>> FetchArtifacts(const Repo& repo,
                                                const services::cubbo::CubboService& service,
                                                const ProgressFunc& progress) {
    auto revision = service.FetchRevision(repo.BaseIndex.RevisionId);
    if (!revision) return revision.error();

    // Every destination is checked before the old folder goes.
    const std::string dir = repo.artifactsDir();
    std::vector<std::string> destinations;
    for (const auto& artifact : revision->Artifacts) {
        auto dst = JoinInside(dir, artifact.Path);
        if (!dst) return dst.error();
        destinations.push_back(std::move(*dst));
    }

    if (auto removed = removeAll(dir); !removed) return removed.error();

    DownloadSession downloads(progress);
    downloads.progress().AddToTotal(destinations.size(), 0);
    std::vector<std::string> fetched;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        if (auto downloaded = downloads.Download(destinations[i], revision->Artifacts[i].Url);
            !downloaded) {
            return downloaded.error();
        }
        auto rel = RelPath(repo.RootDir, destinations[i]);
        fetched.push_back(rel ? *rel : std::string());
    }
    return fetched;
}

}  // namespace services::repository
