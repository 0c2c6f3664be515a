#include "services/repository/remote_index.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "cornice/core/quoting.h"
#include "services/repository/confined_dir.h"
#include "services/repository/file_utils.h"
#include "services/repository/folders.h"
#include "services/repository/paths.h"
#include "services/repository/store_recovery.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

Result<services::cubbo::Asset> fetchAsset(const Repo& repo,
                                          const services::cubbo::CubboService& service) {
    if (!repo.AssetID.empty()) return service.FetchAsset(repo.AssetID);
    return service.FetchAssetByTitle(repo.AssetTitle);
}

RevisionIndex revisionToIndex(const services::cubbo::Asset& asset) {
    RevisionIndex index = NewRevisionIndex();
    if (!asset.Latest) return index;
    const auto& revision = *asset.Latest;
    index.RevisionId = revision.Id;
    for (const auto& file : revision.Files) {
        index.Files[file.Path] = file.Sha256;
    }
    for (const auto& dep : revision.Dependencies) {
        // A dependency without a revision has nothing to install, but it stays a dependency:
        // leaving it out would drop it from the next commit's dependency list.
        index.Deps[dep.Title] = DepInfo{dep.Id, dep.Latest ? dep.Latest->Id : std::string()};
    }
    return index;
}

Result<RevisionIndex> RemoteIndex(const Repo& repo, const services::cubbo::CubboService& service) {
    auto asset = fetchAsset(repo, service);
    if (!asset) return asset.error();
    return revisionToIndex(*asset);
}

namespace {

// Every name of the revision that will be joined to a folder of the working copy must stay
// inside it; checked for the whole revision before the first download.
Result<void> checkRevisionNames(const Repo& repo, const RevisionIndex& index) {
    for (const auto& [key, hash] : index.Files) {
        if (auto checked = repo.CheckFileKey(key); !checked) return checked.error();
        if (auto path = repo.contentFilePath(hash); !path) return path.error();
    }
    for (const auto& [name, dep] : index.Deps) {
        if (auto checked = CheckSingleElement(name); !checked) return checked.error();
    }
    return cornice::Ok();
}

// An entry that could not be looked at counts as missing: its download then replaces it or
// fails with the reason. So does anything but a regular file (a link is never read through).
bool IsFile(const Result<EntryKind>& kind) {
    return kind && *kind == EntryKind::File;
}

// The content folder of a working copy, opened once for every entry a fetch downloads (rather
// than once per entry).
class StoreFolder {
  public:
    // lookups: about how many entries the fetch asks for.
    StoreFolder(const Repo& repo, std::size_t lookups)
        : path_(repo.contentDir()), listingLimit_(lookups * kNamesListedPerLookup) {}

    // The place of the entry at path, in the shared handle; nullopt for an entry that is not
    // right inside the folder (its job then opens its own folder).
    Result<std::optional<FilePlace>> PlaceOf(const std::string& path) {
        if (DirName(path) != path_) return std::optional<FilePlace>();
        if (!handle_) {
            if (Result<void> made = makeDirs(path_); !made) return made.error();
            Result<DirHandle> opened = DirHandle::Open(path_);
            if (!opened) return opened.error();
            handle_ = std::make_shared<const DirHandle>(std::move(*opened));
        }
        return std::optional<FilePlace>(FilePlace{handle_, BaseName(path)});
    }

    // Whether the entry at a place from PlaceOf is a whole one: a regular file (a link or
    // anything else counts as missing, and its download replaces it). The folder is listed
    // once when that is cheaper than looking up each name: a fetch asks for every content of a
    // revision, and a fresh store holds none of them.
    bool Holds(const FilePlace& entry) {
        const DirHandle& folder = *entry.dir;  // the shared handle of PlaceOf
        if (!listed_) {
            listed_ = true;
            Result<std::optional<std::vector<ListedEntry>>> entries =
                folder.ListEntriesUpTo(listingLimit_);
            if (entries && *entries) {
                listing_.emplace();
                for (ListedEntry& listed : **entries) {
                    listing_->emplace(std::move(listed.name), listed.kind);
                }
            }
        }
        if (listing_) {
            auto it = listing_->find(entry.name);
            if (it == listing_->end()) return false;
            if (it->second) return *it->second == EntryKind::File;
        }
        return IsFile(folder.Kind(entry.name));
    }

  private:
    // One look-up costs about as much as listing this many names.
    static constexpr std::size_t kNamesListedPerLookup = 8;

    const std::string path_;
    const std::size_t listingLimit_;
    std::shared_ptr<const DirHandle> handle_;
    bool listed_ = false;
    // The names in the folder and their kinds where the listing tells; none when not listed.
    std::optional<std::unordered_map<std::string, std::optional<EntryKind>>> listing_;
};

}  // namespace

Result<RevisionIndex> fetchLatestData(Repo& repo, const services::cubbo::CubboService& service,
                                      DownloadSession& downloads, const WhenStored& whenStored,
                                      const StreamInto& streamInto) {
    auto asset = fetchAsset(repo, service);
    if (!asset) return asset.error();
    repo.AssetID = asset->Id;
    repo.AssetTitle = asset->Title;
    repo.ServerURL = service.BaseURL;

    RevisionIndex index = revisionToIndex(*asset);
    if (auto checked = checkRevisionNames(repo, index); !checked) return checked.error();
    if (!asset->Latest) return index;

    // The contents missing from the store, each once, in key order (the order errors are
    // reported in). Each download is verified against the hash it is stored under: a wrong or
    // cut-short body never becomes a store entry, and so never a working file or part of a
    // later commit.
    std::vector<const services::cubbo::AssetFile*> files;
    for (const auto& file : asset->Latest->Files) files.push_back(&file);
    std::stable_sort(files.begin(), files.end(),
                     [](const auto* a, const auto* b) { return a->Path < b->Path; });
    // The keys of each content, for whenStored and streamInto.
    std::map<FileSha256, std::vector<FileKey>> keysOf;
    std::map<FileSha256, std::string> entryOf;
    for (const services::cubbo::AssetFile* file : files) {
        keysOf[file->Sha256].push_back(file->Path);
    }
    // An entry that exists is not downloaded again: it must be whole.
    if (auto recovered = RecoverStoreAfterRestart(repo); !recovered) return recovered.error();
    std::vector<DownloadJob> missing;
    // The contents whose first key got the body while it streamed (set when their job starts).
    std::set<FileSha256> streamed;
    StoreFolder store(repo, keysOf.size());
    for (const services::cubbo::AssetFile* file : files) {
        auto path = repo.contentFilePath(file->Sha256);
        if (!path) return path.error();
        if (!entryOf.emplace(file->Sha256, *path).second) continue;  // seen before
        Result<std::optional<FilePlace>> place = store.PlaceOf(*path);
        if (!place) return place.error();
        if (*place ? store.Holds(**place) : regularFileExists(*path)) {
            continue;
        }
        missing.push_back(DownloadToPath(*path, file->Url, file->Sha256,
                                         "download " + cornice::Quoted(file->Path) + ": "));
        if (*place) {
            missing.back().place = [entry = std::move(**place)] {
                return Result<FilePlace>(entry);
            };
        }
        missing.back().replacesNothing = true;  // found missing just above
        if (streamInto) {
            missing.back().alsoInto = [&streamInto, &streamed, &sha = file->Sha256,
                                       &keys = keysOf.at(file->Sha256)] {
                Result<std::optional<FilePlace>> place = streamInto(keys.front());
                if (place && *place) streamed.insert(sha);
                return place;
            };
        }
    }
    if (!missing.empty()) {
        if (auto noted = NoteStoreWrites(repo); !noted) return noted.error();
    }
    if (auto downloaded = downloads.DownloadAll(std::move(missing)); !downloaded) {
        return downloaded.error();
    }
    // The other keys once every content is in the store: copying them while the downloads run
    // would hold up every transfer for as long as a copy takes.
    if (whenStored) {
        std::set<FileSha256> done;
        for (const services::cubbo::AssetFile* file : files) {
            if (!done.insert(file->Sha256).second) continue;
            std::span<const FileKey> keys = keysOf.at(file->Sha256);
            if (streamed.count(file->Sha256) != 0) keys = keys.subspan(1);
            if (keys.empty()) continue;
            if (auto polled = downloads.progress().Poll(); !polled) return polled.error();
            if (auto written = whenStored(StoredContent{entryOf.at(file->Sha256), keys}); !written) {
                return written.error();
            }
        }
    }
    return index;
}

}  // namespace services::repository
