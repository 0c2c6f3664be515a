#include "services/repository/clone.h"

#include <vector>

#include "services/repository/confined_dir.h"
#include "services/repository/dependencies.h"
#include "services/repository/folders.h"
#include "services/repository/open_folders.h"
#include "services/repository/paths.h"
#include "services/repository/remote_index.h"
#include "services/repository/switch_to_index.h"
#include "services/repository/temp_file.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

CloneSource FromAssetTitle(std::string title) {
    return [title = std::move(title)](Repo& repo) { repo.AssetTitle = title; };
}

namespace {

Error AlreadyExists(const std::string& localPath) {
    return Error("'" + localPath + "' already exists", kErrAlreadyExists);
}

bool Exists(const std::string& path) {
    Result<EntryKind> kind = KindAt(path);
    return !kind || *kind != EntryKind::Missing;
}

// What a clone made on disk, removed again when the clone fails: the root it claimed and the
// missing parent folders it made on the way to it, and never anything that was there before.
class ClaimedRoot {
  public:
    // Makes the missing parents of localPath, then localPath itself with a single mkdir: of two
    // clones into one path, exactly one gets it, and the other fails as for any existing path.
    static Result<ClaimedRoot> Claim(const std::string& localPath) {
        ClaimedRoot claim;
        std::vector<std::string> missing;
        for (std::string p = DirName(localPath); !Exists(p); p = DirName(p)) {
            missing.push_back(p);
            if (DirName(p) == p) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (Result<void> made = MakeFolderAt(*it); !made) {
                // Made by someone else meanwhile: not ours.
                if (made.error().Is(kErrExists)) continue;
                claim.Release();
                return made.error();
            }
            claim.parents_.push_back(*it);
        }
        if (Result<void> made = MakeFolderAt(localPath); !made) {
            claim.Release();
            if (made.error().Is(kErrExists)) return AlreadyExists(localPath);
            return made.error();
        }
        claim.root_ = localPath;
        return claim;
    }

    ClaimedRoot(ClaimedRoot&& other) noexcept
        : root_(std::move(other.root_)), parents_(std::move(other.parents_)) {
        other.root_.clear();
        other.parents_.clear();
    }
    ClaimedRoot& operator=(ClaimedRoot&&) = delete;
    ClaimedRoot(const ClaimedRoot&) = delete;
    // Removes everything claimed unless Keep() was called.
    ~ClaimedRoot() { Release(); }

    // The clone succeeded: what it made stays.
    void Keep() {
        root_.clear();
        parents_.clear();
    }

  private:
    ClaimedRoot() = default;

    // Best effort: the clone's own error is what the caller needs to see.
    void Release() {
        if (!root_.empty()) (void)removeAll(root_);
        root_.clear();
        // Newest first; a parent that is no longer empty (someone else's files) stays.
        for (auto it = parents_.rbegin(); it != parents_.rend(); ++it) {
            if (Result<FilePlace> place = PlaceAt(*it)) (void)place->dir->RemoveFolder(place->name);
        }
        parents_.clear();
    }

    std::string root_;
    std::vector<std::string> parents_;
};

}  // namespace

Result<Repo> Clone(const std::string& localPath, const services::cubbo::CubboService& service,
                   const CloneSource& setSource, const ProgressFunc& progress) {
    if (Exists(localPath)) return AlreadyExists(localPath);
    Repo repo = newRepo(localPath);
    if (setSource) setSource(repo);

    auto claim = ClaimedRoot::Claim(localPath);
    if (!claim) return claim.error();
    if (auto made = makeDirs(repo.dependenciesInstallDir()); !made) return made.error();
    if (auto made = makeDirs(repo.contentDir()); !made) return made.error();

    // The new tree holds nothing yet, so switching it to the revision writes every file of it
    // (nothing of the user's can collide): a downloaded content's first file is written while it
    // streams, and only the rest (further files of one content, contents the store held) are
    // copied from the store once the downloads are done.
    auto root = DirHandle::Open(localPath);
    if (!root) return root.error();
    OpenFolders folders(*root);
    WhenStored writeIntoTree = [&folders](const StoredContent& content) -> Result<void> {
        for (const FileKey& key : content.keys) {
            // false: something appeared in the new tree meanwhile; it is left alone, as a
            // switch leaves it.
            if (auto written = writeWorkingFile(folders, key, content.entryPath); !written) {
                return written.error();
            }
        }
        return cornice::Ok();
    };
    // Into a place found empty only: a place found taken is left to writeIntoTree.
    StreamInto streamIntoTree = [&folders](const FileKey& key) -> Result<std::optional<FilePlace>> {
        Result<std::optional<WorkingFilePlace>> place = workingFilePlace(folders, key);
        if (!place) return place.error();
        if (!*place || !(*place)->missing) return std::optional<FilePlace>();
        return std::optional<FilePlace>(std::move((*place)->place));
    };
    DownloadSession downloads(progress);
    auto index = fetchLatestData(repo, service, downloads, writeIntoTree, streamIntoTree);
    if (!index) return index.error();
    if (!index->Deps.empty()) {
        if (auto installed = reinstallDependencies(repo, *index, service, downloads); !installed) {
            return installed.error();
        }
    }

    repo.BaseIndex = std::move(*index);
    if (auto written = repo.writeRepoData(); !written) return written.error();
    claim->Keep();
    return repo;
}

}  // namespace services::repository
