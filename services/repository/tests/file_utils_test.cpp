/*
 * Exercises downloading, copying, hashing and testing of single files against a real temporary
 * folder and a loopback HTTP server. A download test passes a URL and the expected hash, then
 * inspects both the destination and the listing of its folder, where a leftover temporary file
 * would show up as an extra name. Thin overloads turn fs::path into the text the library takes.
 * The server's body is read by its own thread without a lock, so a test may replace it only while
 * no request is running.
 */
#include "services/repository/file_utils.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/file_text.h"
#include "devserver/testsupport/sockets.h"
#include "services/repository/sha256_stream.h"
#include "services/repository/tests/missing_text.h"

#include <gtest/gtest.h>
#include <httplib.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace services::repository {
namespace {

namespace fs = std::filesystem;
using cornice::Result;
using cubbo::testsupport::ReadFileText;

// Binary mode keeps line ends as given on every platform. The temporary stream is closed at the
// end of the statement, so the data is in the file before the next step reads it.
void WriteAll(const fs::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Lists one level only, folders included, and sorts because directory order is unspecified. The
// iterator throws if dir does not exist, so a test that lists a folder also relies on its having
// been created.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The library takes paths as UTF-8 text; these take the tests' fs::path (on Windows a path does
// not turn into text by itself).
Result<void> downloadFile(cornice::http::HttpClient& client, const fs::path& dst,
                          const std::string& url, std::string_view sha,
                          ProgressCounter* progress = nullptr) {
    // The qualified name reaches the library's function. An unqualified call could pick this
    // wrapper again, since a string converts to fs::path.
    return services::repository::downloadFile(client, dst.string(), url, sha, progress);
}
Result<void> downloadFile(const fs::path& dst, const std::string& url, std::string_view sha) {
    return services::repository::downloadFile(dst.string(), url, sha);
}
Result<void> copyFileContent(const fs::path& dst, const fs::path& src,
                             const CopyOptions& options = {}) {
    return services::repository::copyFileContent(dst.string(), src.string(), options);
}
bool regularFileExists(const fs::path& path) {
    return services::repository::regularFileExists(path.string());
}
Result<FileSha256> getFileHash(const fs::path& path) {
    return services::repository::getFileHash(path.string());
}

// The SHA-256 a server would list for content.
std::string Sha(std::string_view content) {
    Sha256Stream sha;
    sha.Update(content);
    return *sha.HexDigest();
}

// Makes repeatable test data. The i / 1000 term shifts the 26-letter cycle after every 1000 bytes,
// so lost or repeated blocks are likely to show: byte 1000 is (7000 + 1) % 26 = 7, an 'h', where
// the plain cycle would give 'g'.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    return s;
}

// Starts each test with an empty folder of its own, which is what lets the tests compare a whole
// listing and not just look for one name.
class FileStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = ::cubbo::testsupport::MakeTempDir("file_utils_test_");
    }
    void TearDown() override { ::cubbo::testsupport::RemoveAll(dir_.string()); }
    fs::path dir_;
};

// A loopback file server with the answers the store must cope with.
class LoopbackServer {
  public:
    LoopbackServer() {
        // Two worker threads are enough, as the tests make one request at a time.
        server_.new_task_queue = [] { return new httplib::ThreadPool(2); };
        server_.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            // Stays true once a request has carried the header, whatever later ones do. It is
            // written on a server thread and read by the test, hence the atomic.
            sawAuthorization_ = sawAuthorization_ || req.has_header("Authorization");
            res.set_content(body, "application/octet-stream");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such file", "text/plain");
        });
        // 204 is a success code in HTTP but brings no body, so a download must treat it as a bad
        // status.
        server_.Get("/empty",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            // Sends the client on to /file, so the request succeeds only if redirects are
            // followed.
            res.set_redirect("/file", 302);
        });
        // Announces the whole length, sends a part and closes the connection.
        server_.Get("/drop", [this](const httplib::Request&, httplib::Response& res) {
            // The first call, at offset 0, writes half of the announced size. The next call has an
            // offset above 0 and returns false, which ends the answer early.
            res.set_content_provider(
                body.size(), "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset > 0) return false;
                    sink.write(body.data(), body.size() / 2);
                    return true;
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and the destructor would wait forever.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        // Ends the listen loop first; join() would otherwise wait for it without end.
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    bool sawAuthorization() const { return sawAuthorization_; }

    // 3 * 1024 * 1024 + 17 = 3145745 bytes. The odd size keeps the end of the body from falling on
    // a round block boundary.
    std::string body = Pattern(3 * 1024 * 1024 + 17);

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> sawAuthorization_{false};
};

TEST_F(FileStoreTest, DownloadStoresTheBodyCreatingFolders) {
    LoopbackServer server;
    auto client = cornice::http::NewCurlHttpClient();
    const fs::path dst = dir_ / "content" / "sub" / "abc";
    std::uint64_t lastDone = 0;
    // The callback's result decides whether the transfer goes on: true continues, false cancels.
    ProgressCounter progress([&](const TransferProgress& counts) {
        lastDone = counts.bytesDone;
        return true;
    });
    Result<void> r = downloadFile(*client, dst, server.Url("/file"), Sha(server.body), &progress);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(ReadFileText(dst), server.body);
    // The last report must cover the whole body, so a caller's display can reach its end.
    EXPECT_EQ(lastDone, server.body.size());
    // The destination is the only name in its folder, so no temporary file was left beside it.
    EXPECT_EQ(Listing(dst.parent_path()), std::vector<std::string>{"abc"});
    // The plain file request must not carry credentials, as file URLs are fetched without the
    // access token.
    EXPECT_FALSE(server.sawAuthorization());

    // A second download replaces the file; the one without a client makes its own.
    server.body = "short";
    // The hash is that of the body at the end of the redirect, so storing the redirect's own
    // answer would fail the check.
    ASSERT_TRUE(downloadFile(dst, server.Url("/moved"), Sha("short")));
    EXPECT_EQ(ReadFileText(dst), "short");
}

TEST_F(FileStoreTest, FailedDownloadsLeaveNoEntry) {
    LoopbackServer server;
    auto client = cornice::http::NewCurlHttpClient();
    struct Case {
        std::string path;
        std::string error;  // the error text, or a part of it
        // The two status errors have a fixed text. The text for a dropped connection comes partly
        // from the transport, so only its beginning is looked for.
        bool exact;
    };
    const Case cases[] = {
        {"/missing", "bad status: 404 Not Found", true},
        {"/empty", "bad status: 204 No Content", true},
        {"/drop", "http: GET", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const fs::path dst = dir_ / "content" / "entry";
        // The hash is the right one for the full body, so a mismatch is not what is being
        // provoked; the answers themselves have to be refused.
        Result<void> r = downloadFile(*client, dst, server.Url(c.path), Sha(server.body));
        ASSERT_FALSE(r);
        if (c.exact) {
            EXPECT_EQ(r.error().message(), c.error);
            EXPECT_TRUE(r.error().Is(kErrBadStatus));
        } else {
            EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
        }
        EXPECT_FALSE(regularFileExists(dst));
        // Listing a missing folder would throw, so this also shows that the destination's folders
        // are created even when the download fails.
        EXPECT_TRUE(Listing(dst.parent_path()).empty());
    }
}

// The body is checked against the hash the server listed before it takes the destination's
// name; the letters of a listed hash may be of either case.
TEST_F(FileStoreTest, DownloadIsKeptOnlyWithTheListedContent) {
    LoopbackServer server;
    auto client = cornice::http::NewCurlHttpClient();
    const fs::path dst = dir_ / "entry";
    // The hex digits are turned to upper case while the library computes lower case, so the
    // comparison has to ignore case.
    std::string upper = Sha(server.body);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    ASSERT_TRUE(downloadFile(*client, dst, server.Url("/file"), upper));
    EXPECT_EQ(ReadFileText(dst), server.body);

    // The existing file must outlive each refused download. That holds only if the body is written
    // under another name and takes this one after the check.
    WriteAll(dst, "kept");
    // A hash of other content and text that is no hash at all are both reported as a content
    // mismatch, not as separate kinds of error.
    for (const std::string& listed : {Sha("other"), std::string(), std::string(64, 'z')}) {
        SCOPED_TRACE(listed);
        Result<void> r = downloadFile(*client, dst, server.Url("/file"), listed);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Is(kErrContentMismatch)) << r.error().message();
        EXPECT_EQ(ReadFileText(dst), "kept");
        EXPECT_EQ(Listing(dir_), std::vector<std::string>{"entry"});
    }
}

// A second place written while the body streams (a fresh clone's working file) gets the body
// only when the store entry does: after the body is checked against the listed hash.
TEST_F(FileStoreTest, ADownloadsSecondPlaceTakesItOnlyWithTheListedContent) {
    LoopbackServer server;
    auto client = cornice::http::NewCurlHttpClient();
    fs::create_directories(dir_ / "store");
    fs::create_directories(dir_ / "tree");
    const fs::path entry = dir_ / "store" / "entry";
    const fs::path file = dir_ / "tree" / "file";
    // Both places are made anew for each call because downloadFile takes them by move.
    auto download = [&](const std::string& path, const std::string& listed) -> Result<void> {
        Result<FilePlace> place = PlaceAt(entry.string());
        Result<FilePlace> copy = PlaceAt(file.string());
        if (!place || !copy) return cornice::Error("no place");
        // The promise that nothing is replaced holds for each call: the failing runs must leave
        // both folders empty, and the successful one comes last.
        return downloadFile(*client, std::move(*place), server.Url(path), listed, nullptr,
                            /*replacesNothing=*/true, std::move(*copy));
    };

    // Two ways to fail: /file delivers the whole body against a wrong hash, while /drop has the
    // right hash but stops halfway. In both cases neither place may get a file.
    for (const std::string& path : {std::string("/file"), std::string("/drop")}) {
        SCOPED_TRACE(path);
        Result<void> r = download(path, Sha(path == "/file" ? "other" : server.body));
        ASSERT_FALSE(r);
        EXPECT_TRUE(Listing(dir_ / "store").empty());
        EXPECT_TRUE(Listing(dir_ / "tree").empty());
    }

    Result<void> r = download("/file", Sha(server.body));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(ReadFileText(entry), server.body);
    EXPECT_EQ(ReadFileText(file), server.body);
    // The second place must be as tidy as the first, with no temporary name next to the file.
    EXPECT_EQ(Listing(dir_ / "tree"), std::vector<std::string>{"file"});
}

TEST_F(FileStoreTest, CancelledDownloadLeavesNoEntry) {
    LoopbackServer server;
    auto client = cornice::http::NewCurlHttpClient();
    const fs::path dst = dir_ / "entry";
    // The body has over 3 million bytes, so the count is sure to pass 100000 and the callback to
    // return false.
    ProgressCounter progress(
        [](const TransferProgress& counts) { return counts.bytesDone < 100000; });
    Result<void> r = downloadFile(*client, dst, server.Url("/file"), Sha(server.body), &progress);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kErrCancelled));
    // The destination lies directly in dir_, so an empty listing rules out both the entry and a
    // temporary file.
    EXPECT_TRUE(Listing(dir_).empty());
}

TEST_F(FileStoreTest, DownloadFromNowhereFails) {
    // A port nobody listens on: bound without listening, so connections are refused.
    const ::cubbo::testsupport::Socket fd = ::cubbo::testsupport::NewTCPSocket();
    ASSERT_NE(fd, ::cubbo::testsupport::kNoSocket);
    // Port 0 from the zeroed address asks the system for a free port; getsockname below reads back
    // which one it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    // The socket stays open until this call has returned. Closed earlier, its port could be handed
    // to another program that does listen.
    Result<void> r =
        downloadFile((dir_ / "x").string(), "http://127.0.0.1:" + std::to_string(port) + "/f",
                     Sha(""));
    ::cubbo::testsupport::CloseSocket(fd);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Listing(dir_).empty());
}

TEST_F(FileStoreTest, CopyReplacesTheWholeDestination) {
    const fs::path src = dir_ / "src";
    const fs::path dst = dir_ / "a" / "b" / "dst";
    WriteAll(src, "new");
    fs::create_directories(dst.parent_path());
    // Longer than the new content, so writing over it in place without cutting it off would leave
    // a visible tail.
    WriteAll(dst, "a much longer old content");
    ASSERT_TRUE(copyFileContent(dst, src));
    EXPECT_EQ(ReadFileText(dst), "new");

    // Into folders that do not exist yet, a larger file, and an empty one.
    const std::string big = Pattern(9 * 1024 * 1024 + 3);
    // 9 * 1024 * 1024 + 3 = 9437187 bytes, so the copy does not end on a round block boundary.
    WriteAll(src, big);
    std::uint64_t lastDone = 0;
    ProgressCounter progress([&](const TransferProgress& counts) {
        lastDone = counts.bytesDone;
        return true;
    });
    // Neither x nor y exists, so the copy has to create both levels.
    ASSERT_TRUE(copyFileContent(dir_ / "x" / "y" / "z", src, {&progress}));
    EXPECT_EQ(ReadFileText(dir_ / "x" / "y" / "z"), big);
    EXPECT_EQ(lastDone, big.size());
    // An empty source is valid and must empty the destination, not be taken for a failed read.
    WriteAll(src, "");
    ASSERT_TRUE(copyFileContent(dst, src));
    EXPECT_EQ(ReadFileText(dst), "");
    EXPECT_EQ(Listing(dst.parent_path()), std::vector<std::string>{"dst"});

#ifndef _WIN32
    // umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(src.c_str(), 0600);
    ASSERT_TRUE(copyFileContent(dst, src));
    struct stat st {};
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    // The source has 0600, but that must not carry over. With a mask of 022 the expected bits are
    // 0666 & ~022 = 0644, those of an ordinary new file.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
#endif
}

TEST_F(FileStoreTest, CopyFromAMissingSourceLeavesTheDestination) {
    const fs::path dst = dir_ / "dst";
    WriteAll(dst, "kept");
    Result<void> r = copyFileContent(dst, dir_ / "missing");
    ASSERT_FALSE(r);
    // The error names the step, the path and the system's reason. That last part differs between
    // platforms, so a helper supplies it.
    EXPECT_EQ(r.error().message(),
              "open " + (dir_ / "missing").string() + ": " + testing::MissingText());
    EXPECT_EQ(ReadFileText(dst), "kept");
    EXPECT_FALSE(copyFileContent(dst, dir_));  // a folder is no source either
    EXPECT_EQ(ReadFileText(dst), "kept");
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"dst"});
}

TEST_F(FileStoreTest, CancelledCopyLeavesTheDestination) {
    const fs::path src = dir_ / "src";
    WriteAll(src, Pattern(9 * 1024 * 1024));
    const fs::path dst = dir_ / "dst";
    WriteAll(dst, "kept");
    // Returns false at the very first report, so the copy is cancelled as early as a callback can
    // do it.
    ProgressCounter progress([](const TransferProgress&) { return false; });
    Result<void> r = copyFileContent(dst, src, {&progress});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kErrCancelled));
    EXPECT_EQ(ReadFileText(dst), "kept");
    // Both files and nothing else: the unfinished copy has been removed.
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"dst", "src"}));
}

TEST_F(FileStoreTest, CopyKeepsPermissionBitsAndChecksASnapshot) {
    const fs::path src = dir_ / "src";
    const fs::path dst = dir_ / "dst";
    WriteAll(src, "new");
    WriteAll(dst, "old");
#ifndef _WIN32
    ::chmod(src.c_str(), 0600);
    ::chmod(dst.c_str(), 0751);
    // The mask 07777 includes the set-id and sticky bits, so one of them appearing by accident
    // would fail the comparison too.
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    // A replaced file keeps its own bits; with sourceMode the copy takes the source's.
    ASSERT_TRUE(copyFileContent(dst, src));
    EXPECT_EQ(ReadFileText(dst), "new");
    EXPECT_EQ(mode(dst), 0751u);
    CopyOptions fromSource;
    fromSource.sourceMode = true;
    // The destination is new, so its 0600 can only have come from the source.
    ASSERT_TRUE(copyFileContent(dir_ / "saved", src, fromSource));
    EXPECT_EQ(mode(dir_ / "saved"), 0600u);
    // A copy known to replace nothing keeps the bits it was created with.
    CopyOptions fresh;
    fresh.replacesNothing = true;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(copyFileContent(dir_ / "fresh", src, fresh));
    // With a mask of 022 this is 0644, and neither the source's 0600 nor the 0751 of dst.
    EXPECT_EQ(mode(dir_ / "fresh"), 0666u & ~mask);
#endif

    // A snapshot whose source no longer has the content it was hashed with is not made.
    CopyOptions snapshot;
    // The source holds "new", so a hash of different text stands in for a file that was edited
    // between hashing and copying.
    snapshot.expectedSha256 = Sha("what it was");
    Result<void> r = copyFileContent(dir_ / "entry", src, snapshot);
    ASSERT_FALSE(r);
    // Told apart from a wrong download, whose advice blames the server.
    EXPECT_TRUE(r.error().Is(kErrChangedWhileCopied)) << r.error().message();
    EXPECT_FALSE(r.error().Is(kErrContentMismatch)) << r.error().message();
    EXPECT_FALSE(fs::exists(dir_ / "entry"));
    // With the matching hash the same options succeed, which shows that the refusal came from the
    // content alone.
    snapshot.expectedSha256 = Sha("new");
    ASSERT_TRUE(copyFileContent(dir_ / "entry", src, snapshot));
    EXPECT_EQ(ReadFileText(dir_ / "entry"), "new");
}

TEST_F(FileStoreTest, RegularFileExists) {
    WriteAll(dir_ / "file", "x");
    WriteAll(dir_ / "empty", "");
    fs::create_directory(dir_ / "folder");
    // An empty file still counts as a file; a folder or a missing path gives false, not an error.
    std::vector<std::pair<const char*, bool>> cases = {
        {"file", true}, {"empty", true}, {"folder", false}, {"missing", false}};
#ifndef _WIN32
    // Links are judged by what they lead to: a link to a file counts, one to a folder does not,
    // and one whose target is absent counts as missing.
    fs::create_symlink(dir_ / "file", dir_ / "link-to-file");
    fs::create_symlink(dir_ / "folder", dir_ / "link-to-folder");
    fs::create_symlink(dir_ / "gone", dir_ / "dangling");
    // A fifo exists but is not a regular file. A check that opened it for reading would block, as
    // nothing writes to it.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    cases.insert(cases.end(), {{"link-to-file", true},
                               {"link-to-folder", false},
                               {"dangling", false},
                               {"fifo", false}});
#endif
    for (const auto& [name, want] : cases) {
        EXPECT_EQ(regularFileExists(dir_ / name), want) << name;
    }
}

TEST_F(FileStoreTest, FileHash) {
    struct Case {
        std::string content;
        std::string sha;
    };
    // The digests are written out rather than taken from Sha(), which runs on the library's own
    // Sha256Stream, so a fault there could not hide on both sides of the comparison.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"logo", "3598ce6f965b2481fe26316c06b30950c46ac7f8e7229f104aa78f579997668d"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        WriteAll(dir_ / "f", c.content);
        Result<FileSha256> sha = getFileHash(dir_ / "f");
        ASSERT_TRUE(sha) << sha.error().message();
        // Compared as exact text, so the digest must come out in lower case.
        EXPECT_EQ(*sha, c.sha);
    }
    Result<FileSha256> missing = getFileHash(dir_ / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "open " + (dir_ / "missing").string() + ": " + testing::MissingText());
    // A folder must give an error and not the digest of nothing.
    EXPECT_FALSE(getFileHash(dir_));
}

}  // namespace
}  // namespace services::repository
