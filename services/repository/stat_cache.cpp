#include "services/repository/stat_cache.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

#include "cornice/core/hex.h"
#include "services/repository/readable_file.h"
#include "services/repository/stream_codec.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

// File layout: the magic line, then in the primitive encodings of the metadata file the
// version, the moment the cache was started, its device and the entries in increasing byte
// order of their keys (key, size, modification and change times, inode, mode, hash), then the
// checksum of everything before it as 16 hexadecimal characters, which catches a file cut short
// or damaged. (Version 1 ended in a SHA-256 digest; its files are dropped and rebuilt.)
constexpr std::string_view kMagic = "cubbo stat cache\n";
constexpr std::uint64_t kVersion = 2;
constexpr std::size_t kChecksumSize = 16;
constexpr std::size_t kHashSize = 64;
// Far beyond any real tree; a larger file is not read into memory.
constexpr std::uint64_t kMaxFileSize = 512 * 1024 * 1024;

std::optional<std::string> ReadSmallFile(const std::string& path) {
    Result<ReadableFile> file = ReadableFile::Open(path, ReadableFile::Links::Refuse);
    if (!file || file->size() > kMaxFileSize) return std::nullopt;
    std::string data(static_cast<std::size_t>(file->size()), '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const auto n = ::read(file->fd(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return data;
}

}  // namespace

// FNV-1a: a checksum against damage, not against someone who forges a cache (whoever can write
// the metadata folder can write the working files too). Unlike a SHA-256 digest it needs no
// cryptographic library, so an unchanged tree's status loads none.
std::string StatCacheChecksum(std::string_view bytes) {
    std::uint64_t sum = 0xcbf29ce484222325;  // the 64-bit offset basis
    for (const char c : bytes) {
        sum ^= static_cast<unsigned char>(c);
        sum *= 0x100000001b3;  // the 64-bit FNV prime
    }
    unsigned char bigEndian[8];
    for (int i = 0; i < 8; ++i) bigEndian[i] = static_cast<unsigned char>(sum >> (56 - 8 * i));
    return cornice::HexLower(bigEndian, sizeof bigEndian);
}

std::string EncodeStatCache(const StatCacheContent& content) {
    stream::Encoder out;
    out.PutUint(kVersion);
    out.PutInt(content.startedNs);
    out.PutUint(content.device);
    out.PutUint(content.entries.size());
    for (const auto& [key, entry] : content.entries) {  // in key order: the map's
        out.PutString(key);
        out.PutUint(entry.stamp.size);
        out.PutInt(entry.stamp.mtimeNs);
        out.PutInt(entry.stamp.ctimeNs);
        out.PutUint(entry.stamp.inode);
        out.PutUint(entry.stamp.mode);
        out.PutString(entry.hash);
    }
    std::string bytes = std::string(kMagic) + out.Take();
    bytes += StatCacheChecksum(bytes);
    return bytes;
}

std::optional<LoadedStatCache> LoadedStatCache::Decode(std::string bytes) {
    if (bytes.size() < kMagic.size() + kChecksumSize ||
        std::string_view(bytes).substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    const std::string_view body = std::string_view(bytes).substr(0, bytes.size() - kChecksumSize);
    if (StatCacheChecksum(body) != std::string_view(bytes).substr(body.size())) return std::nullopt;
    LoadedStatCache cache;
    try {
        stream::Cursor in(body.substr(kMagic.size()));
        if (in.ReadUint() != kVersion) return std::nullopt;
        cache.startedNs_ = in.ReadInt();
        cache.device_ = in.ReadUint();
        const std::uint64_t count = in.ReadCount("stat cache entries");
        cache.entries_.reserve(count);
        std::string_view previousKey;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::string_view key = in.ReadStringView();
            Entry entry;
            entry.keyAt = static_cast<std::size_t>(key.data() - body.data());
            entry.keySize = key.size();
            entry.stamp.size = in.ReadUint();
            entry.stamp.mtimeNs = in.ReadInt();
            entry.stamp.ctimeNs = in.ReadInt();
            entry.stamp.inode = in.ReadUint();
            entry.stamp.mode = static_cast<std::uint32_t>(in.ReadUint());
            entry.stamp.device = cache.device_;
            const std::string_view hash = in.ReadStringView();
            entry.hashAt = static_cast<std::size_t>(hash.data() - body.data());
            // Strictly increasing keys: sorted for lookups, and no key twice.
            if (key.empty() || key[0] != '/' || (i > 0 && key <= previousKey) ||
                !cornice::IsLowerHexSha256(hash)) {
                return std::nullopt;
            }
            previousKey = key;
            cache.entries_.push_back(entry);
        }
        if (!in.empty()) return std::nullopt;
    } catch (const stream::StreamError&) {
        return std::nullopt;
    }
    // The entries hold places in the bytes, not pointers: they stay valid when the bytes move.
    cache.bytes_ = std::move(bytes);
    return cache;
}

std::string_view LoadedStatCache::KeyOf(const Entry& entry) const {
    return std::string_view(bytes_).substr(entry.keyAt, entry.keySize);
}

std::string_view LoadedStatCache::HashOf(const Entry& entry) const {
    return std::string_view(bytes_).substr(entry.hashAt, kHashSize);
}

std::optional<std::string_view> LoadedStatCache::Lookup(std::string_view key,
                                                        const FileStamp& stamp) const {
    auto it = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [this](const Entry& entry, std::string_view k) { return KeyOf(entry) < k; });
    if (it == entries_.end() || KeyOf(*it) != key) return std::nullopt;
    if (stamp.device != device_ || !(it->stamp == stamp)) return std::nullopt;
    if (stamp.mtimeNs >= startedNs_ || stamp.ctimeNs >= startedNs_) return std::nullopt;
    return HashOf(*it);
}

bool LoadedStatCache::Holds(const std::map<FileKey, StatCacheEntry>& entries) const {
    if (entries.size() != entries_.size()) return false;
    auto mine = entries_.begin();
    for (const auto& [key, entry] : entries) {  // both in key order
        if (KeyOf(*mine) != key || !(mine->stamp == entry.stamp) || HashOf(*mine) != entry.hash) {
            return false;
        }
        ++mine;
    }
    return true;
}

LoadedStatCache LoadStatCache(const Repo& repo) {
    std::optional<std::string> bytes = ReadSmallFile(repo.statCachePath());
    if (!bytes) return {};
    return LoadedStatCache::Decode(std::move(*bytes)).value_or(LoadedStatCache{});
}

Result<StatCacheWriter> StatCacheWriter::Begin(const Repo& repo) {
    Result<TempFile> file = TempFile::CreateFor(repo.statCachePath());
    if (!file) return file.error();
    Result<FileStamp> stamp = StampOfOpenFile(file->fd(), file->path());
    if (!stamp) return stamp.error();
    StatCacheContent content;
    content.startedNs = stamp->mtimeNs;
    content.device = stamp->device;
    return StatCacheWriter(std::move(*file), std::move(content));
}

void StatCacheWriter::Add(const FileKey& key, const FileStamp& stamp, const FileSha256& hash) {
    if (stamp.device != content_.device) return;
    if (stamp.mtimeNs >= content_.startedNs || stamp.ctimeNs >= content_.startedNs) return;
    if (!cornice::IsLowerHexSha256(hash)) return;
    content_.entries[key] = StatCacheEntry{stamp, hash};
}

Result<void> StatCacheWriter::Commit() {
    if (Result<void> w = file_.Write(EncodeStatCache(content_)); !w) return w;
    return file_.Commit(/*syncToDisk=*/false);
}

}  // namespace services::repository
