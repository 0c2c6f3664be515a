/*
 * Finds the working copy by climbing from the current folder towards the file system's root, and
 * turns file keys and paths into text for the user. The display functions form a chain:
 * DisplayPath turns a key into a path relative to the root, DisplayRootRelative joins it to the
 * root folder, DisplayAbsolute makes it relative to the current folder and ShownPath quotes it
 * where needed. With the root at /w and the current folder /w/sub, the file a.txt is shown as
 * ../a.txt.
 */
#include "cmds/cubbo/working_copy.h"

#include <filesystem>
#include <system_error>

#include "cornice/core/quoting.h"
#include "cornice/core/utf8.h"
#include "cornice/platform/utf8_path.h"
#include "services/cubbo/server_url.h"
#include "services/repository/paths.h"

namespace cubbo_cli {

namespace repository = services::repository;

namespace {

bool holdsMetadataFolder(const std::string& dir) {
    const std::string metadata = repository::JoinPath({dir, repository::kMetadataDirName});
    std::error_code ec;
    return std::filesystem::is_directory(cornice::platform::PathFromUTF8(metadata), ec);
}

// Looked up once, not once per path shown (a status of thousands of new files): the tool changes
// its folder only while it reads its options (-C), before anything is shown.
const std::string& currentFolder() {
    static const std::string folder = [] {
        auto cwd = repository::AbsPath(".");
        return cwd ? *cwd : std::string(".");
    }();
    return folder;
}

}  // namespace

bool HoldsUnfinishedClone(const std::string& dir) {
    if (!holdsMetadataFolder(dir)) return false;
    const std::string data =
        repository::JoinPath({dir, repository::kMetadataDirName, repository::kRepoDataFileName});
    std::error_code ec;
    const bool exists = std::filesystem::exists(cornice::platform::PathFromUTF8(data), ec);
    // A missing file leaves ec clear, while a failed lookup sets it. A file that could not be
    // checked is therefore not taken as proof of an unfinished clone.
    return !exists && !ec;
}

cornice::Result<repository::Repo> OpenWorkingCopy() {
    auto start = repository::AbsPath(".");
    if (!start) return start.error();
    for (std::string dir = *start;; dir = repository::DirName(dir)) {
        // Tested before the plain folder test below, which an unfinished clone would pass too. The
        // search ends here with an error and does not go on to a working copy further up.
        if (HoldsUnfinishedClone(dir)) {
            return cornice::Error("'" + dir + "' holds a clone that did not finish",
                                  kErrUnfinishedClone);
        }
        if (holdsMetadataFolder(dir)) return repository::OpenRepo(dir);
        // DirName gives the root back unchanged, which ends the climb. The test comes last so that
        // the root itself is searched too.
        if (repository::DirName(dir) == dir) break;  // the file system's root
    }
    return cornice::Error("not a working copy (or any of its parent folders): " + *start,
                          kErrNotWorkingCopy);
}

std::string ServerOf(const repository::Repo& repo, const GlobalOptions& global) {
    return repo.ServerURL.empty() ? ChosenServer(global)
                                  : services::cubbo::BaseURLOrDefault(repo.ServerURL);
}

std::string ShownPath(const std::string& path) {
    // A leading double quote would make a plain path look like a quoted one. The empty path counts
    // as plain, and the check for it keeps path[0] from being read.
    bool plain = path.empty() || path[0] != '"';
    for (std::size_t i = 0; plain && i < path.size();) {
        std::size_t size = 0;
        const char32_t r = cornice::DecodeRune(path, i, size);
        plain = r != cornice::kInvalidRune && (r == U' ' || cornice::IsPrintableRune(r));
        i += size;
    }
    return plain ? path : cornice::Quoted(path);
}

std::string DisplayAbsolute(const std::string& path) {
    auto relative = repository::RelPath(currentFolder(), path);
    return ShownPath(relative ? *relative : path);
}

std::string RootRelative(const repository::Repo& repo, const std::string& path) {
    auto relative = repository::RelPath(repo.RootDir, path);
    return relative ? *relative : path;
}

std::string DisplayRootRelative(const repository::Repo& repo, const std::string& path) {
    return DisplayAbsolute(repository::JoinPath({repo.RootDir, path}));
}

std::string DisplayPath(const repository::Repo& repo, const std::string& key) {
    return DisplayRootRelative(repo, repository::FileRelPath(key));
}

}  // namespace cubbo_cli
