/*
 * Serves a working copy from memory while its metadata file still carries the stamp it was read
 * under, and otherwise reads it again through OpenRepo. Open fills and replaces the entries, and
 * KeepOnly drops those of folders no longer wanted. The entries and the counter change without a
 * lock, so one object serves one thread at a time.
 */
#include "services/repository/repo_memo.h"

#include <optional>
#include <set>

#include "services/repository/paths.h"
#include "services/repository/readable_file.h"

namespace services::repository {

namespace {

// The stamp of the file at path (opened as reading it opens it), or none.
std::optional<FileStamp> StampAt(const std::string& path) {
    cornice::Result<ReadableFile> file = ReadableFile::Open(path);
    if (!file) return std::nullopt;
    return file->stamp();
}

}  // namespace

RepoMemo::RepoMemo(Clock now) : now_(std::move(now)) {}

std::int64_t RepoMemo::SystemNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

cornice::Result<Repo> RepoMemo::Open(const std::string& dir) {
    const std::string path = JoinPath({dir, kMetadataDirName, kRepoDataFileName});
    const std::optional<FileStamp> before = StampAt(path);
    if (auto known = entries_.find(dir);
        known != entries_.end() && before && known->second.stamp == *before) {
        return known->second.repo;
    }

    ++reads_;
    // The old entry goes before the read: a failing read then leaves nothing outdated behind, and
    // emplace below would not replace an entry that still exists.
    entries_.erase(dir);
    cornice::Result<Repo> repo = OpenRepo(dir);
    if (!repo) return repo.error();
    repo->BaseIndex.Files.clear();

    // Remembered only when the file did not change while it was read and has settled.
    const std::optional<FileStamp> after = StampAt(path);
    // With now at 5,000,000,000 ns the limit is 4,000,000,000: a file changed at 4,200,000,000 is
    // returned but not remembered.
    const std::int64_t settledBefore = now_() - kSettle.count();
    if (before && after && *before == *after && after->mtimeNs < settledBefore &&
        after->ctimeNs < settledBefore) {
        entries_.emplace(dir, Entry{*after, *repo});
    }
    return repo;
}

void RepoMemo::KeepOnly(const std::vector<std::string>& dirs) {
    const std::set<std::string> keep(dirs.begin(), dirs.end());
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = keep.count(it->first) != 0 ? std::next(it) : entries_.erase(it);
    }
}

}  // namespace services::repository
