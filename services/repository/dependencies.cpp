/*
 * Installs a repository's dependencies: each name gets one install folder, filled from a
 * revision's files, and every parent that needs it gets a link to that folder. Adding a dependency
 * and filling its folder call each other, so nested dependencies are followed depth first. The
 * first failure ends the walk and is returned, with what was already installed left in place.
 */
#include "services/repository/dependencies.h"

#include <vector>

#include "cornice/core/quoting.h"
#include "services/repository/confined_dir.h"
#include "services/repository/folders.h"
#include "services/repository/paths.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

// A failed lookup counts as not missing, so the caller skips the download and goes on to the link.
bool doesNotExist(const std::string& path) {
    Result<EntryKind> kind = KindAt(path);
    return kind && *kind == EntryKind::Missing;
}

// Downloads the files of the dependency's revision into installDir, then installs its own
// dependencies with installDir as their parent.
Result<void> fillInstallDir(const Repo& repo, const std::string& name,
                            const std::string& installDir, const RevisionUUID& revisionId,
                            const services::cubbo::CubboService& service,
                            DownloadSession& downloads) {
    // Without a revision there is nothing to fetch: the folder stays empty, but the caller still
    // links to it.
    if (revisionId.empty()) return makeDirs(installDir);
    auto revision = service.FetchRevision(revisionId);
    if (!revision) return revision.error();
    if (auto made = makeDirs(installDir); !made) return made;
    auto opened = DirHandle::Open(installDir);
    if (!opened) return opened.error();
    auto dir = std::make_shared<const DirHandle>(std::move(*opened));
    std::vector<DownloadJob> jobs;
    // Jobs are all built before the first download, so one refused path stops the revision before
    // any of its files is fetched.
    for (const auto& file : revision->Files) {
        auto dst = JoinInside(installDir, file.Path);
        if (!dst) return dst.error();
        auto rel = RelPath(installDir, *dst);
        if (!rel) return rel.error();
        DownloadJob job;
        job.target = *dst;
        job.url = file.Url;
        job.sha256 = file.Sha256;
        // Runs later, when the session asks for the place; the shared handle keeps the install
        // folder open for as long as a job needs it.
        job.place = [dir, rel = *rel] { return PlaceBeneath(*dir, rel, /*makeFolders=*/true); };
        job.errorPrefix =
            "dependency " + cornice::Quoted(name) + ", file " + cornice::Quoted(file.Path) + ": ";
        jobs.push_back(std::move(job));
    }
    std::stable_sort(jobs.begin(), jobs.end(), [](const DownloadJob& a, const DownloadJob& b) {
        return a.target < b.target;
    });
    if (auto downloaded = downloads.DownloadAll(std::move(jobs)); !downloaded) return downloaded;
    // The install folder already exists here, which ends cycles: if A needs B and B needs A, the
    // second visit to A only adds a link.
    for (const auto& dep : revision->Dependencies) {
        RevisionUUID nested = dep.Latest ? dep.Latest->Id : RevisionUUID();
        if (auto added = addDependency(repo, dep.Title, nested, installDir, service, downloads);
            !added) {
            return added;
        }
    }
    return cornice::Ok();
}

}  // namespace

Result<void> addDependency(const Repo& repo, const std::string& name,
                           const RevisionUUID& revisionId, const std::string& parentPath,
                           const services::cubbo::CubboService& service,
                           DownloadSession& downloads) {
    auto installDir = repo.dependencyInstallDir(name);
    if (!installDir) return installDir.error();
    // The folder depends on the name alone, so the first revision reached fills it; a later
    // request for another revision of that name only links to it.
    if (doesNotExist(*installDir)) {
        if (auto filled = fillInstallDir(repo, name, *installDir, revisionId, service, downloads);
            !filled) {
            return filled;
        }
    }

    auto parent = DirHandle::Open(parentPath);
    if (!parent) return parent.error();
    auto linkDir = parent->OpenOrMakeFolder(kDepsDirName);
    if (!linkDir) return linkDir.error();
    return linkDir->MakeLink(name, *installDir);
}

Result<void> reinstallDependencies(const Repo& repo, const RevisionIndex& index,
                                   const services::cubbo::CubboService& service,
                                   DownloadSession& downloads) {
    auto root = DirHandle::Open(repo.RootDir);
    if (!root) return root.error();
    // Checked before anything is removed, so a refusal leaves the installed dependencies
    // untouched.
    if (auto checked = checkReservedFolder(*root, kDepsDirName); !checked) return checked;
    // Folders left here would be taken as installed and not downloaded again.
    if (auto removed = removeAll(repo.dependenciesInstallDir()); !removed) return removed;
    if (auto removed = root->RemoveAll(kDepsDirName); !removed) return removed;
    for (const auto& [name, dep] : index.Deps) {
        if (auto added =
                addDependency(repo, name, dep.RevisionId, repo.RootDir, service, downloads);
            !added) {
            return added;
        }
    }
    return cornice::Ok();
}

}  // namespace services::repository
