#pragma once

// The folders of one tree kept open while an operation writes many files into it.
//
// Placing a file beneath a root opens every folder on the way, refusing links (PlaceBeneath);
// an operation that writes thousands of files into a few folders would open and close the same
// folders thousands of times. OpenFolders opens each folder once and hands the same handle to
// every file placed in it, from any thread. A handle keeps naming the folder it opened, so a
// folder swapped for a link afterwards is never followed.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cornice/core/result.h"
#include "services/repository/confined_dir.h"

namespace services::repository {

class OpenFolders {
  public:
    // At most `keep` folders stay open (the one used longest ago is closed first), so a tree of
    // many folders does not use up the process's descriptors.
    static constexpr std::size_t kDefaultKeep = 32;

    explicit OpenFolders(const DirHandle& root, std::size_t keep = kDefaultKeep);
    OpenFolders(const OpenFolders&) = delete;
    OpenFolders& operator=(const OpenFolders&) = delete;

    // As PlaceBeneath(root, rel, makeFolders), with the folder's handle shared.
    cornice::Result<FilePlace> PlaceBeneath(std::string_view rel, bool makeFolders);

    // Drops the folder rel (a relative path) and everything beneath it: call it before removing
    // a folder, so that no file is placed in it afterwards.
    void Forget(std::string_view rel);

  private:
    using Entry = std::pair<std::string, std::shared_ptr<const DirHandle>>;

    const DirHandle& root_;
    const std::size_t keep_;
    std::mutex mutex_;
    std::list<Entry> recent_;  // the folder's relative path and its handle, most recent first
};

}  // namespace services::repository
