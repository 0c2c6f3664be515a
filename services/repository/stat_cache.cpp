#include "services/repository/stat_cache.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

#include "cornice/core/hex.h"
#include "services/repository/readable_file.h"
#include "services/repository/sha256_stream.h"
#include "services/repository/stream_codec.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

// File layout: the magic line, then in the primitive encodings of the metadata file the
// version, the moment the cache was started, its device and the entries (key, size,
// modification and change times, inode, mode, hash), then the SHA-256 of everything before it
// as 64 hexadecimal characters, which catches a file cut short or damaged.
constexpr std::string_view kMagic = "cubbo stat cache\n";
constexpr std::uint64_t kVersion = 1;
constexpr std::size_t kDigestSize = 64;
// Far beyond any real tree; a larger file is not read into memory.
constexpr std::uint64_t kMaxFileSize = 512 * 1024 * 1024;

std::optional<std::string> DigestOf(std::string_view bytes) {
    Sha256Stream sha;
    sha.Update(bytes);
    Result<std::string> digest = sha.HexDigest();
    if (!digest) return std::nullopt;
    return *digest;
}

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

std::optional<FileSha256> StatCacheContent::Lookup(const FileKey& key,
                                                   const FileStamp& stamp) const {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    if (stamp.device != device || !(it->second.stamp == stamp)) return std::nullopt;
    if (stamp.mtimeNs >= startedNs || stamp.ctimeNs >= startedNs) return std::nullopt;
    return it->second.hash;
}

std::string EncodeStatCache(const StatCacheContent& content) {
    stream::Encoder out;
    out.PutUint(kVersion);
    out.PutInt(content.startedNs);
    out.PutUint(content.device);
    out.PutUint(content.entries.size());
    for (const auto& [key, entry] : content.entries) {
        out.PutString(key);
        out.PutUint(entry.stamp.size);
        out.PutInt(entry.stamp.mtimeNs);
        out.PutInt(entry.stamp.ctimeNs);
        out.PutUint(entry.stamp.inode);
        out.PutUint(entry.stamp.mode);
        out.PutString(entry.hash);
    }
    std::string bytes = std::string(kMagic) + out.Take();
    bytes += DigestOf(bytes).value_or(std::string(kDigestSize, '0'));
    return bytes;
}

std::optional<StatCacheContent> DecodeStatCache(std::string_view bytes) {
    if (bytes.size() < kMagic.size() + kDigestSize || bytes.substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    const std::string_view body = bytes.substr(0, bytes.size() - kDigestSize);
    if (DigestOf(body) != bytes.substr(body.size())) return std::nullopt;
    try {
        stream::Cursor in(body.substr(kMagic.size()));
        if (in.ReadUint() != kVersion) return std::nullopt;
        StatCacheContent content;
        content.startedNs = in.ReadInt();
        content.device = in.ReadUint();
        const std::uint64_t count = in.ReadCount("stat cache entries");
        for (std::uint64_t i = 0; i < count; ++i) {
            FileKey key = in.ReadString();
            StatCacheEntry entry;
            entry.stamp.size = in.ReadUint();
            entry.stamp.mtimeNs = in.ReadInt();
            entry.stamp.ctimeNs = in.ReadInt();
            entry.stamp.inode = in.ReadUint();
            entry.stamp.mode = static_cast<std::uint32_t>(in.ReadUint());
            entry.stamp.device = content.device;
            entry.hash = in.ReadString();
            if (key.empty() || key[0] != '/' || !cornice::IsLowerHexSha256(entry.hash)) {
                return std::nullopt;
            }
            if (!content.entries.emplace(std::move(key), std::move(entry)).second) {
                return std::nullopt;
            }
        }
        if (!in.empty()) return std::nullopt;
        return content;
    } catch (const stream::StreamError&) {
        return std::nullopt;
    }
}

StatCacheContent LoadStatCache(const Repo& repo) {
    std::optional<std::string> bytes = ReadSmallFile(repo.statCachePath());
    if (!bytes) return {};
    return DecodeStatCache(*bytes).value_or(StatCacheContent{});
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
