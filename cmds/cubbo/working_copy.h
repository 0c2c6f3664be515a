#pragma once

// The working copy a command works on, found from the current folder as git finds its
// repository: the current folder or the nearest parent folder that holds the metadata folder.

#include <string>
#include <string_view>

#include "cmds/cubbo/global_options.h"
#include "cornice/core/result.h"
#include "services/repository/repo.h"

namespace cubbo_cli {

// Tag of the error "not a working copy (or any of its parent folders): <folder>".
inline constexpr std::string_view kErrNotWorkingCopy = "cubbo.not_working_copy";

// Tag of the error "<folder> holds a clone that did not finish": its metadata folder is there
// but not its metadata file (the clone was killed before it could clean up).
inline constexpr std::string_view kErrUnfinishedClone = "cubbo.unfinished_clone";

// True when dir holds a metadata folder without a metadata file: a clone that did not finish.
bool HoldsUnfinishedClone(const std::string& dir);

// Opens the working copy that holds the current folder.
cornice::Result<services::repository::Repo> OpenWorkingCopy();

// The server of a working copy: the one it was cloned from, else --server, else the default.
std::string ServerOf(const services::repository::Repo& repo, const GlobalOptions& global);

// The file of a working copy, named by its key, as a path relative to the current folder: the
// form the user sees and can type back (for instance to `cubbo restore`). Shown as ShownPath.
std::string DisplayPath(const services::repository::Repo& repo, const std::string& key);

// The same for a path relative to the working copy's root.
std::string DisplayRootRelative(const services::repository::Repo& repo, const std::string& path);

// The same for an absolute path.
std::string DisplayAbsolute(const std::string& path);

// An absolute path inside the working copy as a path relative to its root (with "/").
std::string RootRelative(const services::repository::Repo& repo, const std::string& path);

// A path as it is, unless it could not be read back as typed or would not stay on one line (not
// valid UTF-8, a control or invisible character, a leading double quote): then in double quotes
// with backslash escapes, as C writes strings. Every entry of a listing stays one line.
std::string ShownPath(const std::string& path);

}  // namespace cubbo_cli
