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

// Opens the working copy that holds the current folder.
cornice::Result<services::repository::Repo> OpenWorkingCopy();

// The server of a working copy: the one it was cloned from, else --server, else the default.
std::string ServerOf(const services::repository::Repo& repo, const GlobalOptions& global);

// The file of a working copy, named by its key, as a path relative to the current folder: the
// form the user sees and can type back (for instance to `cubbo restore`).
std::string DisplayPath(const services::repository::Repo& repo, const std::string& key);

// The same for a path relative to the working copy's root.
std::string DisplayRootRelative(const services::repository::Repo& repo, const std::string& path);

}  // namespace cubbo_cli
