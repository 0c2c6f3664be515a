#include "services/repository/working_copy_index.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "services/repository/confined_dir.h"
#include "services/repository/file_utils.h"
#include "services/repository/paths.h"
#include "services/repository/readable_file.h"
#include "services/repository/stat_cache.h"
#include "services/repository/temp_file.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;
namespace fs = std::filesystem;

namespace {

// The folders directly under the root that are not part of the working tree.
bool skippedRootFolder(std::string_view rel) {
    return rel == kMetadataDirName || rel == kDepsDirName || rel == kArtifactsDirName;
}

}  // namespace

bool ignorePath(const Repo& repo, const std::string& path, fs::file_type type) {
    if (type != fs::file_type::directory) return false;
    auto relative = RelPath(repo.RootDir, path);
    return skippedRootFolder(relative ? *relative : std::string());
}

namespace {

// A regular file met by the walk: its key, the folder that holds it (a place in
// WalkResult::folders) and its stamp. Its path is only made when it has to be read.
struct WalkedFile {
    FileKey key;
    std::size_t folder = 0;
    FileStamp stamp;
};

// What the walk found: the regular files in walk order, the paths of the folders holding them
// and, when the walk or a key stopped it, the error met right after the last file listed.
struct WalkResult {
    std::vector<WalkedFile> files;
    std::vector<std::string> folders;
    std::optional<Error> stop;
};

// The path of the entry name in the folder at folderPath.
std::string PathInFolder(const std::string& folderPath, std::string_view name) {
    std::string path = folderPath;
    if (path.empty() || !IsPathSeparator(path.back())) path += kSeparator;
    path += name;
    return path;
}

// The path of a walked file: its folder's path joined with its name, the key's last element.
std::string PathOf(const WalkResult& walk, const WalkedFile& file) {
    const std::string_view name = std::string_view(file.key).substr(file.key.rfind('/') + 1);
    return PathInFolder(walk.folders[file.folder], name);
}

// The walk of a working tree. Files the folder listing names as regular files are looked at
// (their stamps) in batches on all cores once their folders are listed: a look at a file costs a
// system call, and on a tree of thousands of files those calls are most of the walk. Everything
// else is looked at as the walk meets it.
class Walker {
  public:
    Walker(const Repo& repo, WalkResult& result)
        : repo_(repo), rootIsAbsolute_(IsAbsPath(repo.RootDir)), result_(result) {}

    // Walks the tree below the open root and looks at every file it listed.
    void Walk(std::shared_ptr<const DirHandle> root) {
        if (Folder(std::move(root), "")) LookAtPending();
    }

  private:
    // A listed file whose stamp is still to be read: its place in result_.files, and where it is.
    struct Pending {
        std::size_t file;
        std::shared_ptr<const DirHandle> dir;
        std::string name;
    };

    // Folders kept open for the files waiting to be looked at, at most: the rest of the walk
    // waits until those files are looked at, so that a tree of many folders never runs out of
    // descriptors.
    static constexpr std::size_t kMaxHeldFolders = 64;
    // Below this many files, a batch is looked at on the walk's own thread: starting threads
    // would cost more than they save.
    static constexpr std::size_t kFilesPerWorker = 256;

    // Visits the open folder dir; rel is its path below the root with a trailing "/" ("" for
    // the root). Returns false when the walk must stop.
    bool Folder(std::shared_ptr<const DirHandle> dir, const std::string& rel) {
        Result<std::vector<ListedEntry>> entries = dir->ListEntries();
        if (!entries) return Stop(entries.error());
        std::sort(entries->begin(), entries->end(),
                  [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
        std::optional<std::size_t> folder;  // its place in result_.folders, once it holds a file
        bool held = false;                  // pending files keep dir open
        for (ListedEntry& entry : *entries) {
            std::optional<EntryStatus> status;
            if (!entry.kind) {
                Result<EntryStatus> looked = dir->Status(entry.name);
                if (!looked && looked.error().Is(kErrNotFound)) continue;  // gone since listed
                if (!looked) return Stop(looked.error());
                status = std::move(*looked);
                entry.kind = status->kind;
            }
            if (*entry.kind == EntryKind::Folder) {
                if (rel.empty() && skippedRootFolder(entry.name)) continue;
                Result<DirHandle> child = dir->OpenFolder(entry.name);
                if (!child) return Stop(child.error());
                if (!Folder(std::make_shared<const DirHandle>(std::move(*child)),
                            rel + entry.name + "/")) {
                    return false;
                }
            } else if (*entry.kind == EntryKind::File) {
                if (!folder) {
                    folder = result_.folders.size();
                    result_.folders.push_back(dir->path());
                }
                // Keys come straight from the names met; fileKey gives the same for an absolute
                // root and the error for a relative one.
                Result<FileKey> key = rootIsAbsolute_
                                          ? Result<FileKey>("/" + rel + entry.name)
                                          : repo_.fileKey(PathInFolder(dir->path(), entry.name));
                if (!key) return Stop(key.error());
                result_.files.push_back({std::move(*key), *folder, {}});
                if (status) {
                    result_.files.back().stamp = status->stamp;
                } else {
                    if (!held && heldFolders_ == kMaxHeldFolders && !LookAtPending()) return false;
                    if (!held) ++heldFolders_;
                    held = true;
                    pending_.push_back({result_.files.size() - 1, dir, std::move(entry.name)});
                }
            }
            // links, pipes, sockets and devices are passed over
        }
        return true;
    }

    // Reads the stamps of the pending files. A file that is gone by then (or is now a link or
    // anything else but a folder) is passed over, as if it had not been listed: editors and
    // build tools make and remove files all the time. One that cannot be looked at, or that is
    // now a folder, stops the walk right before it, as if met there.
    bool LookAtPending() {
        std::vector<std::optional<Error>> errors(pending_.size());
        std::vector<char> gone(pending_.size(), 0);
        auto lookAt = [&](std::size_t i) {
            const Pending& p = pending_[i];
            Result<EntryStatus> looked = p.dir->Status(p.name);
            if (!looked) {
                if (looked.error().Is(kErrNotFound)) {
                    gone[i] = 1;
                } else {
                    errors[i] = looked.error();
                }
            } else if (looked->kind == EntryKind::Folder) {
                errors[i] = Error(p.dir->PathOf(p.name) +
                                  " changed while the working tree was read: run the command "
                                  "again");
            } else if (looked->kind != EntryKind::File) {
                gone[i] = 1;
            } else {
                result_.files[p.file].stamp = looked->stamp;
            }
        };
        const std::size_t workers =
            std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                  pending_.size() / kFilesPerWorker);
        if (workers <= 1) {
            for (std::size_t i = 0; i < pending_.size(); ++i) lookAt(i);
        } else {
            std::vector<std::thread> threads;
            for (std::size_t w = 0; w < workers; ++w) {
                threads.emplace_back([&, w] {
                    const std::size_t begin = pending_.size() * w / workers;
                    const std::size_t end = pending_.size() * (w + 1) / workers;
                    for (std::size_t i = begin; i < end; ++i) lookAt(i);
                });
            }
            for (std::thread& t : threads) t.join();
        }
        std::optional<Error> stop;
        std::size_t kept = pending_.empty() ? result_.files.size() : pending_.front().file;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (errors[i]) {
                stop = std::move(errors[i]);
                break;
            }
            // The files between this pending one and the next were looked at by the walk.
            const std::size_t end =
                i + 1 < pending_.size() ? pending_[i + 1].file : result_.files.size();
            for (std::size_t f = pending_[i].file + (gone[i] ? 1 : 0); f < end; ++f, ++kept) {
                if (kept != f) result_.files[kept] = std::move(result_.files[f]);
            }
        }
        result_.files.resize(kept);
        pending_.clear();
        heldFolders_ = 0;
        if (!stop) return true;
        result_.stop = std::move(*stop);
        return false;
    }

    // An error met by the walk stops it there, unless a file listed before it fails first.
    bool Stop(Error error) {
        if (!LookAtPending()) return false;
        result_.stop = std::move(error);
        return false;
    }

    const Repo& repo_;
    const bool rootIsAbsolute_;
    WalkResult& result_;
    std::vector<Pending> pending_;
    std::size_t heldFolders_ = 0;
};

WalkResult walkTree(const Repo& repo) {
    WalkResult result;
    // The root itself may be reached through a link (links inside the tree are not followed).
    Result<DirHandle> root = DirHandle::Open(repo.RootDir);
    if (!root) {
        result.stop = root.error();
        return result;
    }
    Walker(repo, result).Walk(std::make_shared<const DirHandle>(std::move(*root)));
    return result;
}

// One hashed file, with its stamp when the file did not change while it was read.
struct HashedFile {
    FileSha256 hash;
    std::optional<FileStamp> stamp;
};

using StampedHasher = std::function<Result<HashedFile>(const std::string& path)>;

Result<HashedFile> hashWithStamp(const std::string& path) {
    Result<ReadableFile> file = ReadableFile::Open(path);
    if (!file) return file.error();
    const FileStamp& before = file->stamp();
    Result<FileSha256> hash = hashFile(*file, path);
    if (!hash) return hash.error();
    HashedFile hashed{std::move(*hash), std::nullopt};
    Result<FileStamp> after = StampOfOpenFile(file->fd(), path);
    if (after && *after == before) hashed.stamp = before;
    return hashed;
}

// Hashes the files at the given positions on all cores, filling hashes and stamps there. Every
// position up to the first failure is filled; a worker skips the files after a known failure,
// since the sequential order would never reach them.
std::optional<Error> hashAll(const WalkResult& walk, const std::vector<std::size_t>& positions,
                             const StampedHasher& hasher, unsigned workerCount,
                             std::vector<FileSha256>& hashes,
                             std::vector<std::optional<FileStamp>>& stamps,
                             std::vector<char>& gone) {
    std::vector<std::optional<Error>> errors(positions.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failedAt{std::numeric_limits<std::size_t>::max()};

    auto work = [&] {
        for (;;) {
            std::size_t i = next.fetch_add(1);
            if (i >= positions.size() || i > failedAt.load()) return;
            const std::size_t at = positions[i];
            const std::string path = PathOf(walk, walk.files[at]);
            auto hashed = hasher(path);
            if (hashed) {
                hashes[at] = std::move(hashed->hash);
                stamps[at] = hashed->stamp;
                continue;
            }
            // Removed since the walk met it: passed over, as if never listed.
            if (hashed.error().Is(kErrNotFound)) {
                gone[at] = 1;
                continue;
            }
            errors[i] = hashed.error();
            std::size_t seen = failedAt.load();
            while (i < seen && !failedAt.compare_exchange_weak(seen, i)) {
            }
        }
    };

    if (workerCount == 0) workerCount = std::max(1u, std::thread::hardware_concurrency());
    std::size_t workers = std::min<std::size_t>(workerCount, positions.size());
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();

    std::size_t failed = failedAt.load();
    if (failed < positions.size()) return errors[failed];
    return std::nullopt;
}

// True when the new cache would hold exactly the old one's entries, so that it need not be
// built: every walked file was found in the old cache (each of those entries passes the new
// cache's rules too, as long as the new cache started no earlier and on the same file system),
// and the old cache holds no other key.
bool keepsExactlyTheOldCache(const StatCacheWriter& writer, const LoadedStatCache& cached,
                             bool allFound, std::size_t walked) {
    return allFound && walked == cached.size() && writer.content().device == cached.device() &&
           writer.content().startedNs >= cached.startedNs();
}

Result<RevisionIndex> buildIndex(const Repo& repo, const StampedHasher& hasher, unsigned workers,
                                 bool useCache) {
    // The new cache is started before the first file is looked at: its start is the moment
    // the files it keeps must be older than.
    std::optional<StatCacheWriter> writer;
    LoadedStatCache cached;
    if (useCache) {
        if (auto begun = StatCacheWriter::Begin(repo); begun) writer.emplace(std::move(*begun));
        cached = LoadStatCache(repo);
    }

    WalkResult walk = walkTree(repo);
    std::vector<FileSha256> hashes(walk.files.size());
    std::vector<std::optional<FileStamp>> stamps(walk.files.size());
    std::vector<std::size_t> toHash;
    for (std::size_t i = 0; i < walk.files.size(); ++i) {
        const WalkedFile& file = walk.files[i];
        if (std::optional<std::string_view> hash = cached.Lookup(file.key, file.stamp)) {
            hashes[i] = *hash;
            stamps[i] = file.stamp;
        } else {
            toHash.push_back(i);
        }
    }
    // A hash failure of a listed file comes before whatever stopped the walk after it.
    std::vector<char> gone(walk.files.size(), 0);
    if (auto failed = hashAll(walk, toHash, hasher, workers, hashes, stamps, gone)) {
        return *failed;
    }
    if (walk.stop) return *walk.stop;

    if (writer && !keepsExactlyTheOldCache(*writer, cached, toHash.empty(), walk.files.size())) {
        for (std::size_t i = 0; i < walk.files.size(); ++i) {
            // A file gone since the walk met it has no stamp.
            if (stamps[i]) writer->Add(walk.files[i].key, *stamps[i], hashes[i]);
        }
        // A cache is only a shortcut: failing to store it changes no result. An unchanged one
        // is left as it is (its temporary file goes with the writer).
        if (!cached.Holds(writer->content().entries)) (void)writer->Commit();
    }

    RevisionIndex index = NewRevisionIndex();
    for (std::size_t i = 0; i < walk.files.size(); ++i) {
        if (!gone[i]) index.Files.emplace(std::move(walk.files[i].key), std::move(hashes[i]));
    }
    index.Deps = repo.BaseIndex.Deps;
    return index;
}

}  // namespace

Result<RevisionIndex> WorkingCopyIndex(const Repo& repo) {
    return buildIndex(repo, hashWithStamp, 0, /*useCache=*/true);
}

Result<RevisionIndex> workingCopyIndexWith(const Repo& repo, const FileHasher& hasher,
                                           unsigned workers) {
    auto unstamped = [&hasher](const std::string& path) -> Result<HashedFile> {
        Result<FileSha256> hash = hasher(path);
        if (!hash) return hash.error();
        return HashedFile{std::move(*hash), std::nullopt};
    };
    return buildIndex(repo, unstamped, workers, /*useCache=*/false);
}

}  // namespace services::repository
