#include "cmds/cubbo/working_copy.h"

#include <sys/stat.h>

#include "services/cubbo/server_url.h"
#include "services/repository/paths.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

bool holdsMetadataFolder(const std::string& dir) {
    struct stat st {};
    const std::string metadata = repository::JoinPath({dir, repository::kMetadataDirName});
    return ::stat(metadata.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string currentFolder() {
    auto cwd = repository::AbsPath(".");
    return cwd ? *cwd : ".";
}

}  // namespace

cornice::Result<repository::Repo> OpenWorkingCopy() {
    auto start = repository::AbsPath(".");
    if (!start) return start.error();
    for (std::string dir = *start;; dir = repository::DirName(dir)) {
        if (holdsMetadataFolder(dir)) return repository::OpenRepo(dir);
        if (repository::DirName(dir) == dir) break;  // the file system's root
    }
    return cornice::Error("not a working copy (or any of its parent folders): " + *start,
                          kErrNotWorkingCopy);
}

std::string ServerOf(const repository::Repo& repo, const GlobalOptions& global) {
    return repo.ServerURL.empty() ? ChosenServer(global)
                                  : services::cubbo::BaseURLOrDefault(repo.ServerURL);
}

std::string DisplayRootRelative(const repository::Repo& repo, const std::string& path) {
    const std::string absolute = repository::JoinPath({repo.RootDir, path});
    auto relative = repository::RelPath(currentFolder(), absolute);
    return relative ? *relative : absolute;
}

std::string DisplayPath(const repository::Repo& repo, const std::string& key) {
    return DisplayRootRelative(repo, repository::FileRelPath(key));
}

}  // namespace cubbo_cli
