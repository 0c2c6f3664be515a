// The stat cache: an index built with it is the index a full hash gives, whatever happened to
// the files or to the cache file since it was written.

#include "services/repository/stat_cache.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "devserver/testsupport/dev_server.h"
#include "services/repository/file_utils.h"
#include "services/repository/readable_file.h"
#include "services/repository/sha256_stream.h"
#include "services/repository/working_copy_index.h"

namespace services::repository {
namespace {

namespace fs = std::filesystem;

const FileSha256 kWrongHash(64, '0');
// Where a cache file's version (one byte) follows its magic line.
const std::size_t kVersionAt = std::string_view("cubbo stat cache\n").size();
constexpr std::int64_t kSecond = 1000000000;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class StatCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = ::cubbo::testsupport::MakeTempDir("stat-cache-");
        fs::create_directories(root_ / ".cubbo-cli");
        repo_ = newRepo(root_.string());
    }
    void TearDown() override { ::cubbo::testsupport::RemoveAll(root_.string()); }

    void Write(const std::string& rel, const std::string& content) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    }

    FileStamp Stamp(const std::string& rel) {
        auto file = ReadableFile::Open((root_ / rel).string(), ReadableFile::Links::Refuse);
        EXPECT_TRUE(file) << rel;
        return file ? file->stamp() : FileStamp{};
    }

    // Sets the file's modification time to the nanosecond (its change time becomes now, as for
    // any edit).
    void SetMtime(const std::string& rel, std::int64_t mtimeNs) {
#ifdef _WIN32
        HANDLE h = CreateFileW((root_ / rel).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
        // 100 ns steps since 1601.
        const std::int64_t ticks = mtimeNs / 100 + 116444736000000000;
        FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        const bool set = SetFileTime(h, nullptr, &time, &time);
        CloseHandle(h);
        ASSERT_TRUE(set) << rel;
#else
        const struct timespec mtime = {static_cast<time_t>(mtimeNs / kSecond), mtimeNs % kSecond};
        const struct timespec times[2] = {mtime, mtime};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
#endif
    }

    std::string CacheBytes() {
        std::ifstream in(root_ / ".cubbo-cli/stat_cache", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    void WriteCache(const std::string& bytes) {
        std::ofstream(root_ / ".cubbo-cli/stat_cache", std::ios::binary | std::ios::trunc) << bytes;
    }

    // A cache started just after the file with this stamp last changed, on its file system,
    // holding no entry yet.
    static StatCacheContent CacheStartedAfter(const FileStamp& stamp) {
        StatCacheContent content;
        content.device = stamp.device;
        content.startedNs = std::max(stamp.mtimeNs, stamp.ctimeNs) + 1;
        return content;
    }

    // Lets the file-system clock move past everything written so far, so that the next cache
    // trusts those files.
    static void LetTheClockTick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

    void ExpectSameAsFullHash() {
        auto cached = WorkingCopyIndex(repo_);
        auto full = workingCopyIndexWith(repo_, getFileHash, 1);
        ASSERT_TRUE(cached) << cached.error().message();
        ASSERT_TRUE(full) << full.error().message();
        EXPECT_EQ(cached->Files, full->Files);
    }

    fs::path root_;
    Repo repo_;
};

// Each case changes the tree or the cache after a status that cached every file, and the next
// index must still be the full hash's.
TEST_F(StatCacheTest, AnyChangeGivesTheSameIndexAsAFullHash) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"same-size edit right after a status, modification time put back",
         [&] {
             const std::int64_t before = Stamp("a.txt").mtimeNs;
             Write("a.txt", "AAAA");
             SetMtime("a.txt", before);
         }},
        {"touch without change",
         [&] {
             SetMtime("a.txt", NowNs());
         }},
        {"edit, then the cache file cut short",
         [&] {
             Write("a.txt", "AAAA");
             const std::string bytes = CacheBytes();
             WriteCache(bytes.substr(0, bytes.size() / 2));
         }},
        {"edit, then a foreign cache file",
         [&] {
             Write("a.txt", "AAAA");
             WriteCache("not a cache at all\n");
         }},
        {"edit, then a cache of a newer version",
         [&] {
             std::string body = CacheBytes();
             body.resize(body.size() - 16);  // without its checksum
             body[kVersionAt] = 3;
             WriteCache(body + StatCacheChecksum(body));
             Write("a.txt", "AAAA");
         }},
        {"file replaced by a copy with another content, times kept (a copied tree)",
         [&] {
             const std::int64_t before = Stamp("sub/b.txt").mtimeNs;
             Write("copy", "BBBB");
             SetMtime("copy", before);
             fs::rename(root_ / "copy", root_ / "sub/b.txt");
         }},
        {"modification time in the future",
         [&] {
             const std::int64_t future = Stamp("a.txt").mtimeNs + 86400 * kSecond;
             SetMtime("a.txt", future);
             ExpectSameAsFullHash();  // caches what it can
             Write("a.txt", "AAAA");
             SetMtime("a.txt", future);
         }},
#ifndef _WIN32  // Wine makes no links
        {"file replaced by a link to another file",
         [&] {
             fs::remove(root_ / "a.txt");
             fs::create_symlink(root_ / "sub/b.txt", root_ / "a.txt");
         }},
#endif
        {"file replaced by a folder",
         [&] {
             fs::remove(root_ / "a.txt");
             Write("a.txt/inner", "inner");
         }},
        {"file removed", [&] { fs::remove(root_ / "sub/b.txt"); }},
        {"mode changed", [&] { fs::permissions(root_ / "a.txt", fs::perms::owner_read); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::create_directories(root_ / ".cubbo-cli");
        Write("a.txt", "aaaa");
        Write("sub/b.txt", "bbbb");
        LetTheClockTick();
        ASSERT_TRUE(WorkingCopyIndex(repo_));
        // Both files are trusted from now on.
        auto stored = LoadedStatCache::Decode(CacheBytes());
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->size(), 2u);

        c.change();
        ExpectSameAsFullHash();
        ExpectSameAsFullHash();  // and again from the cache that index wrote
    }
}

// The cache rule field by field: an entry whose hash is wrong on purpose is used only when the
// stamp matches in every field and the file was modified and changed before the cache started.
TEST_F(StatCacheTest, AHashIsReusedOnlyForAnUnchangedFileOlderThanTheCache) {
    using Forge = std::function<void(StatCacheContent&, FileStamp&)>;
    struct Case {
        const char* name;
        int mtimeFromNowSeconds;  // the file's modification time; its change time is now
        Forge forge;
        bool reused;
    };
    const Forge none = [](StatCacheContent&, FileStamp&) {};
    const std::vector<Case> cases = {
        {"unchanged and older", -10, none, true},
        {"size", -10, [](StatCacheContent&, FileStamp& s) { s.size++; }, false},
        {"modification time", -10, [](StatCacheContent&, FileStamp& s) { s.mtimeNs++; }, false},
        {"change time", -10, [](StatCacheContent&, FileStamp& s) { s.ctimeNs++; }, false},
        {"inode", -10, [](StatCacheContent&, FileStamp& s) { s.inode++; }, false},
        {"mode", -10, [](StatCacheContent&, FileStamp& s) { s.mode ^= 0100; }, false},
        {"another file system", -10,
         [](StatCacheContent& c, FileStamp& s) {
             c.device++;
             s.device++;
         },
         false},
        {"changed in the tick the cache started", -10,
         [](StatCacheContent& c, FileStamp& s) { c.startedNs = s.ctimeNs; }, false},
        {"modified after the cache started (dated in the future)", 86400,
         [](StatCacheContent& c, FileStamp& s) { c.startedNs = s.ctimeNs + 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("a.txt", "aaaa");
        SetMtime("a.txt", (NowNs() / kSecond + c.mtimeFromNowSeconds) * kSecond);
        auto real = getFileHash((root_ / "a.txt").string());
        ASSERT_TRUE(real);
        const FileStamp stamp = Stamp("a.txt");

        StatCacheContent forged = CacheStartedAfter(stamp);
        FileStamp entry = stamp;
        c.forge(forged, entry);
        forged.entries["/a.txt"] = StatCacheEntry{entry, kWrongHash};
        WriteCache(EncodeStatCache(forged));

        auto index = WorkingCopyIndex(repo_);
        ASSERT_TRUE(index) << index.error().message();
        EXPECT_EQ(index->Files.at("/a.txt"), c.reused ? kWrongHash : *real);
    }
}

// A cache of the first version (checksummed with SHA-256) is not trusted, whatever it says,
// and is replaced by one of this version.
TEST_F(StatCacheTest, ACacheOfTheFirstVersionIsDroppedAndRebuilt) {
    Write("a.txt", "aaaa");
    SetMtime("a.txt", (NowNs() / kSecond - 10) * kSecond);
    auto real = getFileHash((root_ / "a.txt").string());
    ASSERT_TRUE(real);
    const FileStamp stamp = Stamp("a.txt");
    StatCacheContent forged = CacheStartedAfter(stamp);
    forged.entries["/a.txt"] = StatCacheEntry{stamp, kWrongHash};
    // The same entries as the first version stored them: version 1, a SHA-256 digest at the end.
    std::string body = EncodeStatCache(forged);
    body.resize(body.size() - 16);
    body[kVersionAt] = 1;
    Sha256Stream sha;
    sha.Update(body);
    WriteCache(body + *sha.HexDigest());
    LetTheClockTick();  // so that the new cache keeps a.txt

    auto index = WorkingCopyIndex(repo_);
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(index->Files.at("/a.txt"), *real);
    auto rebuilt = LoadedStatCache::Decode(CacheBytes());
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->size(), 1u);
    EXPECT_EQ(rebuilt->Lookup("/a.txt", stamp), std::optional<std::string_view>(*real));
}

TEST_F(StatCacheTest, WrittenOnlyWhenItChangesAndNeverLeavesTemporaryFiles) {
    Write("a.txt", "aaaa");
    LetTheClockTick();
    ASSERT_TRUE(WorkingCopyIndex(repo_));
    const std::uint64_t first = Stamp(".cubbo-cli/stat_cache").inode;
    ASSERT_TRUE(WorkingCopyIndex(repo_));
    EXPECT_EQ(Stamp(".cubbo-cli/stat_cache").inode, first);  // unchanged tree: not rewritten

    Write("b.txt", "bbbb");
    LetTheClockTick();
    ASSERT_TRUE(WorkingCopyIndex(repo_));
    EXPECT_NE(Stamp(".cubbo-cli/stat_cache").inode, first);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / ".cubbo-cli")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"stat_cache"});
}

}  // namespace
}  // namespace services::repository
