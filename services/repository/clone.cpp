#include "services/repository/clone.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "services/repository/folders.h"
#include "services/repository/remote_index.h"
#include "services/repository/switch_to_index.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

CloneSource FromAssetTitle(std::string title) {
    return [title = std::move(title)](Repo& repo) { repo.AssetTitle = title; };
}

Result<Repo> Clone(const std::string& localPath, const services::cubbo::CubboService& service,
                   const CloneSource& setSource, const ProgressFunc& progress) {
    struct stat st {};
    if (::stat(localPath.c_str(), &st) == 0) {
        return Error("'" + localPath + "' already exists", kErrAlreadyExists);
    }
    Repo repo = newRepo(localPath);
    if (setSource) setSource(repo);

    if (auto made = makeDirs(repo.dependenciesInstallDir()); !made) return made.error();
    if (::mkdir(repo.contentDir().c_str(), 0755) != 0 && errno != EEXIST) {
        return Error("mkdir " + repo.contentDir() + ": " + std::strerror(errno));
    }

    DownloadSession downloads(progress);
    auto index = fetchLatestData(repo, service, downloads);
    if (!index) return index.error();
    auto switched = switchToIndex(repo, service, *index, HardSwitch, downloads);
    if (!switched) return switched.error();

    repo.BaseIndex = std::move(*index);
    if (auto written = repo.writeRepoData(); !written) return written.error();
    return repo;
}

}  // namespace services::repository
