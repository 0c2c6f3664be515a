#pragma once

// The in-memory model of a working copy: a `Repo` (one asset's folder on disk) and the
// `RevisionIndex` values that describe a revision or the working tree.
//
// Layout of a working copy (names are exact and case-sensitive):
//
//     <root>/.cubbo-cli/repo_data      the metadata file (metadata_file.h)
//     <root>/.cubbo-cli/stat_cache     hashes of unchanged working files (stat_cache.h)
//     <root>/.cubbo-cli/lock           held while a process changes the copy (working_copy_lock.h)
//     <root>/.cubbo-cli/content/<sha>  the content store, one file per content (file_utils.h)
//     <root>/.cubbo-cli/deps/<name>    install folder of a dependency
//     <root>/deps/<name>               directory link to .cubbo-cli/deps/<name>
//     <root>/artifacts                 build artifacts of the base revision
//     anything else                    the working tree
//
// Names that come from the server (file keys and paths, content hashes, dependency names,
// artifact paths) are joined to a folder only through the checked operations here or
// JoinInside (paths.h), which refuse a result outside that folder before anything touches
// the disk.

#include <map>
#include <string>
#include <string_view>

#include "cornice/core/result.h"

namespace services::repository {

// Identifier strings as the Cubbo server issues them; never interpreted here.
using AssetUUID = std::string;
using RevisionUUID = std::string;

// "/" followed by a file's path relative to the working-copy root, with the platform's
// separator inside ("/textures/wood.png" on POSIX). Server keys are used as sent.
using FileKey = std::string;
// SHA-256 of a content: 64 lowercase hex characters when computed here, the server's value
// as given for server files.
using FileSha256 = std::string;

// Maps are ordered so that files written and listings printed are stable; nothing depends on
// the order otherwise.
using FileKeyToSha256 = std::map<FileKey, FileSha256>;

struct DepInfo {
    AssetUUID Id;
    RevisionUUID RevisionId;

    bool operator==(const DepInfo&) const = default;
};

// Dependencies keyed by name (the dependency asset's title).
using DepNameToDepInfo = std::map<std::string, DepInfo>;

// The content of one revision or of the working tree (RevisionId empty for the working tree
// and for an asset without revisions).
struct RevisionIndex {
    RevisionUUID RevisionId;
    FileKeyToSha256 Files;
    DepNameToDepInfo Deps;

    bool operator==(const RevisionIndex&) const = default;
};

// An index with an empty RevisionId and both maps present and empty.
RevisionIndex NewRevisionIndex();

// Tag of the errors about the reserved names of the root: a server key that names ".cubbo-cli",
// "deps" or "artifacts" or lies inside them, and a user's file or link called "deps" or
// "artifacts" where the working copy needs its folder.
inline constexpr std::string_view kErrReservedName = "repository.reserved_name";

// Folder and file names of the layout.
inline constexpr std::string_view kMetadataDirName = ".cubbo-cli";
inline constexpr std::string_view kRepoDataFileName = "repo_data";
inline constexpr std::string_view kStatCacheFileName = "stat_cache";
// Present while content store entries may not have reached the disk (store_recovery.h).
inline constexpr std::string_view kStoreUnsyncedFileName = "store_unsynced";
inline constexpr std::string_view kContentDirName = "content";
inline constexpr std::string_view kDepsDirName = "deps";
inline constexpr std::string_view kArtifactsDirName = "artifacts";

// One working copy. A plain value owned by whoever made it.
struct Repo {
    std::string RootDir;  // as given when cloned or opened; expected to be absolute
    AssetUUID AssetID;
    std::string AssetTitle;
    RevisionIndex BaseIndex;
    std::string ServerURL;  // empty until the first fetch

    bool operator==(const Repo&) const = default;

    // join(RootDir, ".cubbo-cli")
    std::string metadataDir() const;
    // join(RootDir, ".cubbo-cli", "repo_data")
    std::string repoDataPath() const;
    // join(RootDir, ".cubbo-cli", "stat_cache")
    std::string statCachePath() const;
    // join(RootDir, ".cubbo-cli", "content")
    std::string contentDir() const;
    // join(RootDir, ".cubbo-cli", "deps")
    std::string dependenciesInstallDir() const;
    // join(RootDir, "artifacts")
    std::string artifactsDir() const;

    // join(contentDir(), contentSha). Fails when the hash is empty or the joined path does not
    // lie strictly inside contentDir() (a server hash like "../x").
    cornice::Result<std::string> contentFilePath(std::string_view contentSha) const;

    // join(RootDir, FileRelPath(key)), after CheckFileKey(key).
    cornice::Result<std::string> FileAbsPath(std::string_view key) const;

    // Refuses a key that could not name a working-tree file: empty, not starting with "/",
    // leading outside RootDir or to the root itself once joined, naming the root's
    // ".cubbo-cli", "deps" or "artifacts" or lying inside them (tagged kErrReservedName).
    cornice::Result<void> CheckFileKey(std::string_view key) const;

    // join(dependenciesInstallDir(), name), after CheckSingleElement(name) (paths.h): a
    // dependency name is also the name of its link, so it must be one path element.
    cornice::Result<std::string> dependencyInstallDir(std::string_view name) const;

    // filePath made absolute, then relative to RootDir, then "/" in front, its elements
    // separated by "/" on every system. A path outside the root gives "/..", the root itself
    // "/.". Fails when RootDir is relative.
    cornice::Result<FileKey> fileKey(std::string_view filePath) const;

    // Fills this Repo from repoDir's metadata file (see metadata_file.h for the rules:
    // moved-folder check, title fill-in).
    cornice::Result<void> readRepoData(const std::string& repoDir);
    // Replaces the metadata file with this Repo (new file in the metadata folder, then rename).
    // The metadata folder must exist.
    cornice::Result<void> writeRepoData() const;
};

// The key without its first character (the leading "/"); "" for an empty key.
std::string FileRelPath(std::string_view key);

// A Repo for repoDir with empty strings and an empty base index.
Repo newRepo(std::string repoDir);

// newRepo(repoDir), then readRepoData(repoDir); no Repo on error.
cornice::Result<Repo> OpenRepo(const std::string& repoDir);

}  // namespace services::repository
