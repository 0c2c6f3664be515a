#include "services/repository/commit.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "cornice/core/quoting.h"
#include "cornice/core/utf8.h"
#include "cornice/platform/file.h"
#include "services/cubbo/reader.h"
#include "services/repository/file_utils.h"
#include "services/repository/remote_index.h"
#include "services/repository/store_recovery.h"
#include "services/repository/working_copy_index.h"
#include "services/repository/working_copy_lock.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

bool isBlank(const std::string& text) {
    for (unsigned char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') {
            return false;
        }
    }
    return true;
}

// A content store entry handed to the upload. It holds its file open only while the upload reads
// it (from the first read to the end of the content), so a commit of many files never holds
// more than one descriptor per file being sent, whatever the process's limit on open files.
// Bytes read for the first time count as uploaded: the upload rewinds each file when it is done
// with it, and may rewind one to send it again.
class StoreEntryReader final : public services::cubbo::Reader {
  public:
    // Checks that the entry can be opened for reading, and learns its size.
    static Result<std::unique_ptr<StoreEntryReader>> Open(const std::string& path,
                                                          ProgressCounter& progress) {
        Result<cornice::platform::File> file = cornice::platform::File::OpenForReading(path);
        if (!file) return file.error();
        Result<std::int64_t> size = file->Seek(0, cornice::platform::File::Whence::End);
        if (!size) return size.error();
        return std::unique_ptr<StoreEntryReader>(
            new StoreEntryReader(path, static_cast<std::uint64_t>(*size), progress));
    }
    StoreEntryReader(const StoreEntryReader&) = delete;
    StoreEntryReader& operator=(const StoreEntryReader&) = delete;

    std::uint64_t size() const { return size_; }

    Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
        if (!file_) {
            Result<cornice::platform::File> opened = cornice::platform::File::OpenForReading(path_);
            if (!opened) return opened.error();
            file_.emplace(std::move(*opened));
            if (auto sought = file_->Seek(pos_, cornice::platform::File::Whence::Start); !sought) {
                return sought.error();
            }
        }
        Result<std::size_t> n = file_->Read(buffer, capacity);
        if (!n) return n.error();
        pos_ += static_cast<std::int64_t>(*n);
        if (*n == 0) file_.reset();
        if (auto counted = count(*n == 0); !counted) return counted.error();
        return *n;
    }

    Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override {
        std::int64_t base = 0;
        if (whence == Whence::Current) base = pos_;
        if (whence == Whence::End) {
            Result<cornice::platform::File> file = cornice::platform::File::OpenForReading(path_);
            if (!file) return file.error();
            Result<std::int64_t> end = file->Seek(0, cornice::platform::File::Whence::End);
            if (!end) return end.error();
            base = *end;
        }
        if (base + offset < 0) return Error("seek " + path_ + ": " + std::strerror(EINVAL));
        pos_ = base + offset;
        if (file_) {
            if (auto sought = file_->Seek(pos_, cornice::platform::File::Whence::Start); !sought) {
                return sought.error();
            }
        }
        return pos_;
    }

  private:
    StoreEntryReader(std::string path, std::uint64_t size, ProgressCounter& progress)
        : path_(std::move(path)), size_(size), progress_(progress) {}
    // Reports the bytes beyond the furthest point reached so far, and the file once at its end.
    Result<void> count(bool atEnd) {
        const auto pos = static_cast<std::uint64_t>(pos_);
        if (pos > counted_) {
            const std::uint64_t added = pos - counted_;
            counted_ = pos;
            if (auto r = progress_.AddBytes(added); !r) return r;
        }
        if (atEnd && !finished_) {
            finished_ = true;
            return progress_.FinishFile();
        }
        return cornice::Ok();
    }

    std::string path_;
    std::uint64_t size_;
    ProgressCounter& progress_;
    std::optional<cornice::platform::File> file_;  // open only while the upload reads it
    std::int64_t pos_ = 0;
    std::uint64_t counted_ = 0;
    bool finished_ = false;
};

}  // namespace

Result<void> checkCommitName(const Repo& repo, const FileKey& key) {
    if (auto checked = repo.CheckFileKey(key); !checked) return checked.error();
    for (std::size_t i = 0; i < key.size();) {
        std::size_t size = 0;
        const char32_t r = cornice::DecodeRune(key, i, size);
        if (r == cornice::kInvalidRune) {
            return Error("file name " + cornice::Quoted(key) +
                             " is not valid UTF-8: rename the file and commit again",
                         kErrBadFileName);
        }
        if (r < 0x20 || (r >= 0x7F && r < 0xA0)) {
            return Error("file name " + cornice::Quoted(key) +
                             " holds a control character: rename the file and commit again",
                         kErrBadFileName);
        }
        i += size;
    }
    return cornice::Ok();
}

Result<void> checkBaseIsLatest(const Repo& repo, const services::cubbo::CubboService& service) {
    auto latest = RemoteIndex(repo, service);
    if (!latest) return latest.error();
    if (latest->RevisionId == repo.BaseIndex.RevisionId) return cornice::Ok();
    const std::string base =
        repo.BaseIndex.RevisionId.empty() ? "none" : cornice::Quoted(repo.BaseIndex.RevisionId);
    return Error("the asset has a newer revision " + cornice::Quoted(latest->RevisionId) +
                     " than this working copy's base " + base + ": update first",
                 kErrOutdatedBase);
}

Result<RevisionUUID> CommitWorkingCopy(Repo& repo, const services::cubbo::CubboService& service,
                                       const std::string& commitMsg,
                                       const CommitOptions& options) {
    if (isBlank(commitMsg)) return Error("empty commit message");
    auto lock = WorkingCopyLock::Take(repo);
    if (!lock) return lock.error();

    auto working = WorkingCopyIndex(repo);
    if (!working) return working.error();
    if (working->Deps == repo.BaseIndex.Deps && working->Files == repo.BaseIndex.Files) {
        return Error("nothing to commit");
    }
    // Every name is checked before anything is sent: the server would otherwise receive a
    // mangled name, or one that carries its own header lines into the upload.
    for (const auto& [key, hash] : working->Files) {
        if (auto checked = checkCommitName(repo, key); !checked) return checked.error();
    }
    if (!options.force) {
        if (auto latest = checkBaseIsLatest(repo, service); !latest) return latest.error();
    }

    if (auto recovered = RecoverStoreAfterRestart(repo); !recovered) return recovered.error();
    // The readers live until the upload has returned.
    ProgressCounter progress(options.progress);
    std::vector<std::unique_ptr<StoreEntryReader>> readers;
    std::vector<services::cubbo::ContentReader> uploads;
    for (const auto& [key, hash] : working->Files) {
        auto entry = repo.contentFilePath(hash);
        if (!entry) return entry.error();
        if (!regularFileExists(*entry)) {
            // The snapshot must be the content that was hashed: a file the user changed since
            // fails the commit rather than land in the store under the wrong hash.
            auto src = repo.FileAbsPath(key);
            if (!src) return src.error();
            if (auto noted = NoteStoreWrites(repo); !noted) return noted.error();
            CopyOptions snapshot;
            snapshot.expectedSha256 = hash;
            if (auto copied = copyFileContent(*entry, *src, snapshot); !copied) return copied.error();
        }
        auto reader = StoreEntryReader::Open(*entry, progress);
        if (!reader) return reader.error();
        progress.AddToTotal(1, (*reader)->size());
        readers.push_back(std::move(*reader));
        uploads.push_back(services::cubbo::ContentReader{key, "", readers.back().get()});
    }

    std::vector<AssetUUID> dependencies;
    for (const auto& [name, dep] : working->Deps) dependencies.push_back(dep.Id);

    auto revision = service.AddAssetRevision(repo.AssetID, commitMsg, uploads, dependencies);
    readers.clear();
    if (!revision) return revision.error();
    // Without the new revision's id the base cannot move: keep the old one, so that the next
    // update or commit starts from what is known.
    if (revision->Id.empty()) {
        return Error("the server's answer names no new revision; the working copy keeps its base");
    }

    RevisionIndex base = std::move(*working);
    base.RevisionId = revision->Id;
    repo.BaseIndex = std::move(base);
    if (auto written = repo.writeRepoData(); !written) return written.error();
    return repo.BaseIndex.RevisionId;
}

}  // namespace services::repository
