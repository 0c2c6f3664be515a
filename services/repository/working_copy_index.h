#pragma once

// The index of a working tree: every regular file under the root, keyed and hashed, with the
// dependencies of the base (installed dependencies are not read back from disk).

#include <filesystem>
#include <functional>
#include <string>

#include "cornice/core/result.h"
#include "services/repository/repo.h"

namespace services::repository {

// Walks the working tree (root first, then depth first, each folder's entries in byte order of
// their names; links are neither followed nor indexed) and hashes every regular file, using all
// cores. The result, and on failure the error, are those of hashing one file after the other in
// walk order: the first error met in that order is returned.
//
// A file that looks as it did when the stat cache (stat_cache.h) recorded it is not read again;
// the cache is brought up to date afterwards when the metadata folder takes it. The result is
// the same as without the cache.
cornice::Result<RevisionIndex> WorkingCopyIndex(const Repo& repo);

// Hashes one file; getFileHash unless a test hands in another.
using FileHasher = std::function<cornice::Result<FileSha256>(const std::string& path)>;

// WorkingCopyIndex without the stat cache, hashing every file with the given hasher on
// `workers` threads (0: one per core).
cornice::Result<RevisionIndex> workingCopyIndexWith(const Repo& repo, const FileHasher& hasher,
                                                    unsigned workers);

// True when the walk must skip the folder at path: only the folders ".cubbo-cli", "deps" and
// "artifacts" directly under the root. Files of those names, and deeper folders, are kept.
bool ignorePath(const Repo& repo, const std::string& path, std::filesystem::file_type type);

}  // namespace services::repository
