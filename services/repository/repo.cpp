#include "services/repository/repo.h"

#include <limits.h>

#include <algorithm>
#include <utility>

#include "cornice/core/quoting.h"
#include "services/repository/metadata_file.h"
#include "services/repository/paths.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

// The first element of a cleaned relative path.
std::string_view FirstElement(std::string_view rel) {
    for (std::size_t i = 0; i < rel.size(); ++i) {
        if (IsPathSeparator(rel[i])) return rel.substr(0, i);
    }
    return rel;
}

}  // namespace

RevisionIndex NewRevisionIndex() {
    return RevisionIndex{};
}

Repo newRepo(std::string repoDir) {
    Repo repo;
    repo.RootDir = std::move(repoDir);
    repo.BaseIndex = NewRevisionIndex();
    return repo;
}

Result<Repo> OpenRepo(const std::string& repoDir) {
    Repo repo = newRepo(repoDir);
    Result<void> read = repo.readRepoData(repoDir);
    if (!read) return read.error();
    return repo;
}

std::string FileRelPath(std::string_view key) {
    if (key.empty()) return "";
    return std::string(key.substr(1));
}

std::string Repo::metadataDir() const {
    return JoinPath({RootDir, kMetadataDirName});
}

std::string Repo::repoDataPath() const {
    return JoinPath({RootDir, kMetadataDirName, kRepoDataFileName});
}

std::string Repo::statCachePath() const {
    return JoinPath({RootDir, kMetadataDirName, kStatCacheFileName});
}

std::string Repo::contentDir() const {
    return JoinPath({RootDir, kMetadataDirName, kContentDirName});
}

std::string Repo::dependenciesInstallDir() const {
    return JoinPath({RootDir, kMetadataDirName, kDepsDirName});
}

std::string Repo::artifactsDir() const {
    return JoinPath({RootDir, kArtifactsDirName});
}

Result<std::string> Repo::contentFilePath(std::string_view contentSha) const {
    if (contentSha.empty()) return Error("empty content hash");
    Result<std::string> path = JoinInside(contentDir(), contentSha);
    if (!path)
        return Error::Wrap("content hash " + cornice::Quoted(contentSha) + ": ", path.error());
    return path;
}

Result<void> Repo::CheckFileKey(std::string_view key) const {
    if (key.empty()) return Error("empty file key");
    if (key[0] != '/')
        return Error("file key " + cornice::Quoted(key) + " does not begin with \"/\"");
    // The system reads a name only up to its first NUL: "/..\0/x" would pass every check below
    // as text and then be opened as "/../x".
    if (HasNul(key)) return Error("file key " + cornice::Quoted(key) + " holds a NUL character");
    // "/a/../x" would stay inside, but names the file "/x" names: two keys for one file.
    if (HasDotDotElement(key)) {
        return Error("file key " + cornice::Quoted(key) + " holds a \"..\" element");
    }
#ifdef _WIN32
    // Keys are "/"-separated. A "\" would be read as a separator (two keys, one file) and a
    // ":" as a drive or a stream of another file.
    if (key.find_first_of("\\:") != std::string_view::npos) {
        return Error("file key " + cornice::Quoted(key) + " cannot name a file on Windows");
    }
#endif
    const std::string path = JoinPath({RootDir, FileRelPath(key)});
#ifndef _WIN32
    // Written folder by folder, such a file could be made, but no command could open it again
    // by its path: the working copy would be stuck until cloned anew.
    if (path.size() >= PATH_MAX) {
        return Error("file key " + cornice::Quoted(key.substr(0, 80)) + "... makes a path of " +
                     std::to_string(path.size()) + " bytes, longer than this system allows");
    }
#endif
    if (!IsStrictlyInside(RootDir, path)) {
        return Error("file key " + cornice::Quoted(key) + " leads outside the working copy " +
                     cornice::Quoted(RootDir));
    }
    // The metadata folder is never part of the working tree, nor are the dependency links and
    // the artifacts: writing there would let a server overwrite the metadata file, the content
    // store or an installed dependency, and a file in place of those folders would be removed
    // by the next dependency install or artifacts fetch.
    Result<std::string> rel = RelPath(RootDir, path);
    if (!rel) return rel.error();
    const std::string_view first = FirstElement(*rel);
    if (first == kMetadataDirName || first == kDepsDirName || first == kArtifactsDirName) {
        return Error("file key " + cornice::Quoted(key) + " uses the reserved name " +
                         cornice::Quoted(first) + " of the working copy's root",
                     kErrReservedName);
    }
    return cornice::Ok();
}

Result<std::string> Repo::FileAbsPath(std::string_view key) const {
    Result<void> check = CheckFileKey(key);
    if (!check) return check.error();
    return JoinPath({RootDir, FileRelPath(key)});
}

Result<std::string> Repo::dependencyInstallDir(std::string_view name) const {
    Result<void> check = CheckSingleElement(name);
    if (!check) return Error::Wrap("dependency: ", check.error());
    return JoinPath({dependenciesInstallDir(), name});
}

Result<FileKey> Repo::fileKey(std::string_view filePath) const {
    Result<std::string> abs = AbsPath(filePath);
    if (!abs) return abs.error();
    Result<std::string> rel = RelPath(RootDir, *abs);
    if (!rel) return rel.error();
    // Keys separate their elements with "/" whatever the system's separator is.
    FileKey key = "/" + *rel;
    std::replace(key.begin(), key.end(), kSeparator, '/');
    return key;
}

Result<void> Repo::readRepoData(const std::string& repoDir) {
    Result<void> read =
        ReadRepoDataFile(JoinPath({repoDir, kMetadataDirName, kRepoDataFileName}), *this);
    if (!read) return read;
    if (RootDir != repoDir) {
        return Error("Repo has been moved from '" + RootDir + "' to '" + repoDir + "'", kErrMoved);
    }
    if (AssetTitle.empty()) AssetTitle = BaseName(RootDir);
    return cornice::Ok();
}

Result<void> Repo::writeRepoData() const {
    return WriteFileAtomically(repoDataPath(), EncodeRepoData(*this));
}

}  // namespace services::repository
