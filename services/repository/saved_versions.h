#pragma once

// Local versions saved aside. Before an update replaces or removes a file the user changed, the
// user's version is copied byte for byte (with its permission bits) into the metadata folder,
// where no index, status or commit sees it:
//
//     <root>/.cubbo-cli/saved/<id>/<the file's path>
//
// One folder per update that saved something; its id is the UTC time of the update
// ("20260316T154512Z", with "-2", "-3" ... when two updates share a second), so ids sort by age.

#include <string>
#include <vector>

#include "cornice/core/result.h"
#include "services/repository/confined_dir.h"
#include "services/repository/repo.h"

namespace services::repository {

inline constexpr std::string_view kSavedDirName = "saved";

struct SavedVersion {
    std::string id;    // the folder of the update that saved it
    FileKey key;       // the working file it was
    std::string path;  // where its bytes are now

    bool operator==(const SavedVersion&) const = default;
};

// Copies the working files of keys (under root, the working copy's open root folder) into a
// new saved-versions folder. Files that are not there (nothing to lose) are passed over. Fails
// before anything else changes when a copy cannot be made.
cornice::Result<std::vector<SavedVersion>> saveLocalVersions(const Repo& repo,
                                                             const DirHandle& root,
                                                             const std::vector<FileKey>& keys);

// Every saved version of the working copy, oldest update first, each update's files by key.
cornice::Result<std::vector<SavedVersion>> ListSavedVersions(const Repo& repo);

// Copies the saved version (id, key) back to its working file. When that file holds other
// content, it is saved first (as by an update) and returned, so that putting back loses nothing
// either. The saved version itself stays.
cornice::Result<std::vector<SavedVersion>> PutBackSavedVersion(const Repo& repo,
                                                               const std::string& id,
                                                               const FileKey& key);

}  // namespace services::repository
