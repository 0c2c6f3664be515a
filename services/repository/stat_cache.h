#pragma once

// The stat cache of a working copy: the hash of each working file together with what the file
// looked like when it was hashed (size, modification and change times in nanoseconds, inode,
// mode). Building the working tree's index reuses a hash while the file still looks the same,
// so an unchanged tree is indexed without reading a byte of it.
//
// The cache lives in its own file in the metadata folder (".cubbo-cli/stat_cache"), never in
// repo_data, which other tools read byte for byte. It is only ever a shortcut: a missing,
// unreadable, truncated, foreign or newer-version file is dropped and rebuilt by the next
// index, and every hash it yields is the one a full read would give:
//
// - A file changed after it was hashed gets a new modification and change time, so its stamp
//   no longer matches.
// - "Racy" files: a change within the same tick of the file system's clock as the last one
//   keeps the same times. An entry is therefore only trusted when the file's modification and
//   change times are strictly older than the moment the cache was started (a file-system
//   timestamp taken before the first file was looked at); files touched at or after that moment
//   (including files dated in the future) are hashed again every time until they are old enough.
// - A copied or restored tree has new inodes; entries of another file system (a folder mounted
//   inside the tree) are never kept.
//
// The file is written under a temporary name and renamed into place, and it is not flushed to
// disk: after a crash it is either a complete cache (still checked entry by entry) or fails its
// checksum and is dropped.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cornice/core/result.h"
#include "services/repository/file_stamp.h"
#include "services/repository/repo.h"
#include "services/repository/temp_file.h"

namespace services::repository {

// One file's entry (its stamp's device is not stored per entry: the cache's own must match).
struct StatCacheEntry {
    FileStamp stamp;
    FileSha256 hash;

    bool operator==(const StatCacheEntry&) const = default;
};

// The entries of a cache being written, and the moment (file-system time, ns) it was started.
struct StatCacheContent {
    std::int64_t startedNs = 0;
    std::uint64_t device = 0;
    std::map<FileKey, StatCacheEntry> entries;
};

// A cache as read from its file. The entries are looked up where they lie in the file's bytes
// (a key's and a hash's place in them, sorted by key as the file lists them): an unchanged tree
// is indexed without copying the cache into a map first.
class LoadedStatCache {
  public:
    // An empty cache: it trusts nothing.
    LoadedStatCache() = default;

    // The cache in a file's bytes; none for anything but a complete, intact cache of this
    // version.
    static std::optional<LoadedStatCache> Decode(std::string bytes);

    std::int64_t startedNs() const { return startedNs_; }
    std::uint64_t device() const { return device_; }
    std::size_t size() const { return entries_.size(); }

    // The hash recorded for key when the file still has this stamp and was last changed before
    // the cache was started; none otherwise.
    std::optional<std::string_view> Lookup(std::string_view key, const FileStamp& stamp) const;

    // True when entries are exactly this cache's entries.
    bool Holds(const std::map<FileKey, StatCacheEntry>& entries) const;

  private:
    struct Entry {
        std::size_t keyAt = 0;
        std::size_t keySize = 0;
        std::size_t hashAt = 0;  // 64 characters
        FileStamp stamp;
    };
    std::string_view KeyOf(const Entry& entry) const;
    std::string_view HashOf(const Entry& entry) const;

    std::string bytes_;
    std::int64_t startedNs_ = 0;
    std::uint64_t device_ = 0;
    std::vector<Entry> entries_;
};

// The working copy's cache as stored; empty (nothing trusted) when the file is missing or is
// not a complete cache of this version.
LoadedStatCache LoadStatCache(const Repo& repo);

// The bytes of a cache file.
std::string EncodeStatCache(const StatCacheContent& content);
// The checksum that ends a cache file, of the bytes before it: 64-bit FNV-1a as 16 hexadecimal
// characters.
std::string StatCacheChecksum(std::string_view bytes);

// A new cache being built: created (under a temporary name) before the tree is looked at, so
// that its creation time is the moment entries must be older than.
class StatCacheWriter {
  public:
    // Fails when the metadata folder cannot take a new file (a read-only working copy); the
    // index is then built without keeping anything.
    static cornice::Result<StatCacheWriter> Begin(const Repo& repo);

    // Keeps the entry when it is safe to trust later: the file was hashed while it did not
    // change, lies on the cache's file system and is older than the cache.
    void Add(const FileKey& key, const FileStamp& stamp, const FileSha256& hash);

    const StatCacheContent& content() const { return content_; }

    // Replaces the stored cache with this one.
    cornice::Result<void> Commit();

  private:
    StatCacheWriter(TempFile file, StatCacheContent content)
        : file_(std::move(file)), content_(std::move(content)) {}

    TempFile file_;
    StatCacheContent content_;
};

}  // namespace services::repository
