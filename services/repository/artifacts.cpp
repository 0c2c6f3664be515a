#include "services/repository/artifacts.h"

#include <memory>

#include "cornice/core/quoting.h"
#include "services/repository/confined_dir.h"
#include "services/repository/download_session.h"
#include "services/repository/folders.h"
#include "services/repository/paths.h"
#include "services/repository/working_copy_lock.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

Result<std::vector<std::string>> FetchArtifacts(const Repo& repo,
                                                const services::cubbo::CubboService& service,
                                                const ProgressFunc& progress) {
    auto lock = WorkingCopyLock::Take(repo);
    if (!lock) return lock.error();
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

    // The folder is replaced through the root's handle: a link called "artifacts", or one
    // inside the folder, is removed and never followed; a user's file of that name stays.
    auto root = DirHandle::Open(repo.RootDir);
    if (!root) return root.error();
    if (auto checked = checkReservedFolder(*root, kArtifactsDirName); !checked) {
        return checked.error();
    }
    if (auto removed = root->RemoveAll(kArtifactsDirName); !removed) return removed.error();
    if (destinations.empty()) return std::vector<std::string>{};
    auto folder = root->OpenOrMakeFolder(kArtifactsDirName);
    if (!folder) return folder.error();

    auto shared = std::make_shared<const DirHandle>(std::move(*folder));
    std::vector<DownloadJob> jobs;
    std::vector<std::string> fetched;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        const auto& artifact = revision->Artifacts[i];
        auto inFolder = RelPath(dir, destinations[i]);
        if (!inFolder) return inFolder.error();
        DownloadJob job;
        job.target = destinations[i];
        job.url = artifact.Url;
        job.sha256 = artifact.Sha256;
        job.place = [shared, rel = *inFolder] {
            return PlaceBeneath(*shared, rel, /*makeFolders=*/true);
        };
        job.errorPrefix = "artifact " + cornice::Quoted(artifact.Path) + ": ";
        jobs.push_back(std::move(job));
        auto rel = RelPath(repo.RootDir, destinations[i]);
        fetched.push_back(rel ? *rel : std::string());
    }
    // In the order listed: of two artifacts with one path, the later one is what stays.
    DownloadSession downloads(progress);
    if (auto downloaded = downloads.DownloadAll(std::move(jobs)); !downloaded) {
        return downloaded.error();
    }
    return fetched;
}

}  // namespace services::repository
