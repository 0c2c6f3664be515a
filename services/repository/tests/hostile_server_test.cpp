// Servers that misbehave: names leading outside the working copy or onto its reserved names,
// bytes that are not the content listed, answers without the fields relied on, servers that
// are down or refuse; and two clones racing for one folder. Nothing wrong may land in the
// content store or the tree, a failed clone leaves nothing behind, and the base only moves
// to what the server really made.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "services/repository/artifacts.h"
#include "services/repository/clone.h"
#include "services/repository/commit.h"
#include "services/repository/file_utils.h"
#include "services/repository/rebase.h"
#include "services/repository/status.h"
#include "services/repository/tests/hostile_world.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;

// Every file below root, as paths relative to it (written with "/").
std::vector<std::string> FilesUnder(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) out.push_back(fs::relative(entry.path(), root).generic_string());
    }
    return out;
}

std::string ErrorText(const cornice::Result<Repo>& r) {
    return r ? std::string("(success)") : r.error().message();
}

TEST(HostileServerTest, EscapingAndReservedNamesAreRefusedBeforeAnythingIsWritten) {
    const std::string kHash = std::string(64, 'a');
    struct Case {
        std::string name;
        json files;
        json dependencies;
        std::string refused;
    };
    auto file = [](const std::string& path, const std::string& sha) {
        return FileRecord(path, sha, "payload");
    };
    const std::vector<Case> cases = {
        {"key leaving the root",
         json::array({file("/ok.txt", kHash), file("/../../escape.txt", kHash)}), json::array(),
         "/../../escape.txt"},
        {"key without a slash", json::array({file("escape.txt", kHash)}), json::array(),
         "escape.txt"},
        {"key into the metadata folder", json::array({file("/.cubbo-cli/repo_data", kHash)}),
         json::array(), "/.cubbo-cli/repo_data"},
        {"key naming the dependencies folder", json::array({file("/deps", kHash)}), json::array(),
         "/deps"},
        {"key naming the artifacts folder", json::array({file("/artifacts", kHash)}),
         json::array(), "/artifacts"},
        {"hash leaving the content store", json::array({file("/ok.txt", "../../../escape.txt")}),
         json::array(), "../../../escape.txt"},
        {"dependency name leaving the install folder", json::array({file("/ok.txt", kHash)}),
         json::array({{{"id", "d1"}, {"title", "../../escape"}, {"latest", {{"id", "r9"}}}}}),
         "../../escape"},
        // The system reads a name up to its first NUL, so each "..\0" would be opened as "..".
        {"key with NUL after \"..\"",
         json::array({file(std::string("/..\0/..\0/escape.txt", 19), kHash)}), json::array(),
         "NUL character"},
        {"key with NUL after the metadata folder's name",
         json::array({file(std::string("/.cubbo-cli\0/repo_data", 22), kHash)}), json::array(),
         "NUL character"},
        {"dependency name with NUL", json::array({file("/ok.txt", kHash)}),
         json::array({{{"id", "d1"}, {"title", std::string("..\0", 3)}, {"latest", {{"id", "r9"}}}}}),
         "NUL character"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer hostile;
        hostile.Serve("payload", {"payload"});
        hostile.Answer("fetchAssetByTitle",
                       {{"assetByTitle",
                         AssetRecord("evil", RevisionRecord("r1", c.files, c.dependencies))}});

        auto service = ServerEnvironment::Get().NewService(hostile.url());
        TempDir dir;
        const fs::path root = fs::path(dir.path("outer")) / "inner" / "wc";
        fs::create_directories(root.parent_path());
        auto repo = Clone(root.string(), *service, FromAssetTitle("evil"));
        ASSERT_FALSE(repo);
        // Refused by the containment check, which names what it refused.
        EXPECT_NE(repo.error().message().find(c.refused), std::string::npos)
            << repo.error().message();
        EXPECT_EQ(hostile.downloads(), 0);
        // The clone took its folder back; the folders that were there stay.
        EXPECT_TRUE(FilesUnder(dir.root()).empty());
        EXPECT_FALSE(fs::exists(root));
        EXPECT_TRUE(fs::is_directory(root.parent_path()));
    }
}

TEST(HostileServerTest, EscapingArtifactPathIsRefusedBeforeTheFolderIsTouched) {
    HostileServer server;
    server.Serve("payload", {"payload"});
    const std::string sha = Sha256Of("payload");
    server.Answer("fetchRevision",
                  {{"node", RevisionRecord("r1", json::array(), json::array(),
                                           json::array({FileRecord("ok.bin", sha, "payload"),
                                                        FileRecord("../../escape.bin", sha,
                                                                   "payload")}))}});

    auto service = ServerEnvironment::Get().NewService(server.url());
    TempDir dir;
    Repo repo = newRepo(dir.path("wc"));
    repo.BaseIndex.RevisionId = "r1";
    // Artifacts are fetched under the working copy's lock, which needs its metadata folder.
    fs::create_directories(repo.metadataDir());
    ASSERT_TRUE(repo.writeRepoData());
    WriteFile(fs::path(repo.artifactsDir()) / "kept.bin", "x");

    auto fetched = FetchArtifacts(repo, *service);
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().message().find("../../escape.bin"), std::string::npos)
        << fetched.error().message();
    EXPECT_EQ(server.downloads(), 0);
    EXPECT_EQ(FilesUnder(repo.artifactsDir()), (std::vector<std::string>{"kept.bin"}));
    EXPECT_FALSE(fs::exists(fs::path(dir.root()) / "escape.bin"));
}

// The store holds only contents whose bytes have the hash they are stored under.
void ExpectStoreVerified(const fs::path& root) {
    const fs::path store = root / ".cubbo-cli" / "content";
    if (!fs::exists(store)) return;
    for (const auto& entry : fs::directory_iterator(store)) {
        auto hash = getFileHash(entry.path().string());
        ASSERT_TRUE(hash) << hash.error().message();
        EXPECT_EQ(*hash, entry.path().filename().string());
    }
}

// Bytes other than the ones listed: wrong, cut short on a connection that announced no length
// (which ends like a complete body), or shorter than the length announced. Each is refused with
// an error naming the file, for every kind of download; nothing of it is kept, and the same
// operation succeeds once the server sends the right bytes.
TEST(HostileServerTest, ContentThatIsNotTheListedOneIsNeverKept) {
    const std::string good = "the content the revision lists, long enough to be cut in two";
    const std::string sha = Sha256Of(good);  // listed for the file served as "bad"
    struct Bad {
        const char* name;
        ServedContent content;
        bool mismatch;  // refused by the digest (the transfer itself looked complete)
    };
    const std::vector<Bad> bads = {
        {"other bytes", {std::string(good.size(), 'x'), Framing::Length}, true},
        {"cut short without a length", {good.substr(0, 20), Framing::CloseDelimited}, true},
        {"shorter than its length", {good.substr(0, 20), Framing::ShortOfLength}, false},
    };
    // Where the wrong bytes come in, and what the operation is.
    struct Place {
        const char* name;
        std::string named;  // what the error must name
        std::function<cornice::Result<void>(HostileServer&, const fs::path& root)> run;
    };
    auto service = [](HostileServer& s) { return ServerEnvironment::Get().NewService(s.url()); };
    // Another file of the revision, always served right.
    const json goodFile = FileRecord("/good.txt", Sha256Of("fine"), "good");
    const std::vector<Place> places = {
        {"clone", "/wrong.txt",
         [&](HostileServer& s, const fs::path& root) -> cornice::Result<void> {
             s.Answer("fetchAssetByTitle",
                      {{"assetByTitle",
                        AssetRecord("a", RevisionRecord("r1", {goodFile, FileRecord("/wrong.txt",
                                                                                    sha, "bad")}))}});
             auto r = Clone(root.string(), *service(s), FromAssetTitle("a"));
             if (!r) return r.error();
             return cornice::Ok();
         }},
        {"dependency file", "lib.bin",
         [&](HostileServer& s, const fs::path& root) -> cornice::Result<void> {
             s.Answer("fetchAssetByTitle",
                      {{"assetByTitle",
                        AssetRecord("a", RevisionRecord("r1", {goodFile},
                                                        {{{"id", "d1"},
                                                          {"title", "Lib"},
                                                          {"latest", {{"id", "dr1"}}}}}))}});
             s.Answer("fetchRevision",
                      {{"node", RevisionRecord("dr1", {FileRecord("lib.bin", sha, "bad")})}});
             auto r = Clone(root.string(), *service(s), FromAssetTitle("a"));
             if (!r) return r.error();
             return cornice::Ok();
         }},
        {"update", "/wrong.txt",
         [&](HostileServer& s, const fs::path& root) -> cornice::Result<void> {
             s.Answer("fetchAssetByTitle",
                      {{"assetByTitle", AssetRecord("a", RevisionRecord("r1", {goodFile}))}});
             auto repo = Clone(root.string(), *service(s), FromAssetTitle("a"));
             if (!repo) return cornice::Error("clone: " + repo.error().message());
             s.Answer("fetchAsset",
                      {{"node", AssetRecord("a", RevisionRecord("r2", {goodFile, FileRecord(
                                                                          "/wrong.txt", sha,
                                                                          "bad")}))}});
             auto r = Rebase(*repo, *service(s), HardSwitch);
             if (!r) return r.error();
             return cornice::Ok();
         }},
        {"artifact", "build/out.bin",
         [&](HostileServer& s, const fs::path& root) -> cornice::Result<void> {
             s.Answer("fetchAssetByTitle",
                      {{"assetByTitle", AssetRecord("a", RevisionRecord("r1", {goodFile}))}});
             auto repo = Clone(root.string(), *service(s), FromAssetTitle("a"));
             if (!repo) return cornice::Error("clone: " + repo.error().message());
             s.Answer("fetchRevision",
                      {{"node", RevisionRecord("r1", {goodFile}, json::array(),
                                               {FileRecord("build/out.bin", sha, "bad")})}});
             auto r = FetchArtifacts(*repo, *service(s));
             if (!r) return r.error();
             return cornice::Ok();
         }},
    };

    for (const Place& place : places) {
        for (const Bad& bad : bads) {
            SCOPED_TRACE(std::string(place.name) + ", " + bad.name);
            HostileServer server;
            server.Serve("good", {"fine"});
            server.Serve("bad", bad.content);
            TempDir dir;
            const fs::path root = dir.path("wc");

            cornice::Result<void> r = place.run(server, root);
            ASSERT_FALSE(r) << "wrong bytes were accepted";
            EXPECT_NE(r.error().message().find(place.named), std::string::npos)
                << r.error().message();
            if (bad.mismatch) {
                EXPECT_TRUE(r.error().Is(kErrContentMismatch)) << r.error().message();
            }
            ExpectStoreVerified(root);
            for (const std::string& file : FilesUnder(root)) {
                EXPECT_NE(ReadFile(root / file), bad.content.bytes) << file;
            }
            if (std::string(place.name) == "update") {
                auto reopened = OpenRepo(root.string());
                ASSERT_TRUE(reopened) << reopened.error().message();
                EXPECT_EQ(reopened->BaseIndex.RevisionId, "r1");
            }

            // Once the server sends the right bytes, the same operation succeeds.
            server.Serve("bad", {good});
            fs::remove_all(root);
            cornice::Result<void> retried = place.run(server, root);
            EXPECT_TRUE(retried) << retried.error().message();
            ExpectStoreVerified(root);
        }
    }
}

TEST(HostileServerTest, CommitAnswerWithoutRevisionIdKeepsTheBase) {
    HostileServer server;
    server.Serve("a", {"a"});
    const json asset = AssetRecord("c", RevisionRecord("r1", {FileRecord("/a.txt", Sha256Of("a"), "a")}));
    server.Answer("fetchAssetByTitle", {{"assetByTitle", asset}});
    server.Answer("fetchAsset", {{"node", asset}});
    auto service = ServerEnvironment::Get().NewService(server.url());
    TempDir dir;
    const fs::path root = dir.path("wc");
    auto repo = Clone(root.string(), *service, FromAssetTitle("c"));
    ASSERT_TRUE(repo) << repo.error().message();
    const auto metadata = ReadFile(root / ".cubbo-cli/repo_data");
    WriteFile(root / "b.txt", "new work");

    for (const json& answer : {json{{"assetAddRevision", {{"files", json::array()}}}},
                               json{{"assetAddRevision", {{"id", ""}}}},
                               json{{"assetAddRevision", nullptr}}}) {
        SCOPED_TRACE(answer.dump());
        server.Answer("assetAddRevision", answer);
        auto revision = CommitWorkingCopy(*repo, *service, "work");
        ASSERT_FALSE(revision) << "committed as " << *revision;
        EXPECT_EQ(repo->BaseIndex.RevisionId, "r1");
        EXPECT_EQ(ReadFile(root / ".cubbo-cli/repo_data"), metadata);
        auto status = Status(*repo);
        ASSERT_TRUE(status) << status.error().message();
        EXPECT_EQ(status->FilesStatus.at("/b.txt"), StatusNew);
    }
}

// A failed or cancelled clone removes the folder it made, and the parents it made on the way,
// so that the same clone can be tried again; folders that were there before stay.
TEST(HostileServerTest, FailedCloneRemovesWhatItMade) {
    struct Case {
        const char* name;
        std::function<void(HostileServer&)> setUp;
        std::string url;  // empty: the hostile server's
        ProgressFunc progress;
    };
    const std::string sha = Sha256Of("content");
    const json asset = AssetRecord("t", RevisionRecord("r1", {FileRecord("/a.txt", sha, "a"),
                                                              FileRecord("/b.txt", sha, "a")}));
    const std::vector<Case> cases = {
        {"unknown title", [](HostileServer&) {}, "", {}},
        {"server down", [](HostileServer&) {}, "http://127.0.0.1:1", {}},
        {"sign-in refused", [](HostileServer& s) { s.Refuse(401); }, "", {}},
        {"wrong bytes",
         [&](HostileServer& s) {
             s.Answer("fetchAssetByTitle", {{"assetByTitle", asset}});
             s.Serve("a", {"not the content"});
         },
         "", {}},
        {"cancelled",
         [&](HostileServer& s) {
             s.Answer("fetchAssetByTitle", {{"assetByTitle", asset}});
             s.Serve("a", {"content"});
         },
         "", [](const TransferProgress&) { return false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server;
        c.setUp(server);
        auto service = ServerEnvironment::Get().NewService(c.url.empty() ? server.url() : c.url);
        TempDir dir;
        for (const fs::path& target : {fs::path(dir.path("wc")),
                                       fs::path(dir.path("new")) / "parents" / "wc"}) {
            auto repo = Clone(target.string(), *service, FromAssetTitle("t"), c.progress);
            ASSERT_FALSE(repo);
            EXPECT_TRUE(fs::is_directory(dir.root()));
            EXPECT_TRUE(fs::is_empty(dir.root())) << "left behind after: " << ErrorText(repo);
        }
    }
}

// Two clones into one path at the same moment: both have found the path free before either
// makes it. Exactly one gets the folder; the other fails as for an existing path and removes
// nothing of the winner's.
TEST(HostileServerTest, OfTwoSimultaneousClonesIntoOnePathExactlyOneSucceeds) {
    HostileServer server;
    server.Serve("a", {"content"});
    server.Answer("fetchAssetByTitle",
                  {{"assetByTitle", AssetRecord("t", RevisionRecord("r1", {FileRecord(
                                                                         "/a.txt",
                                                                         Sha256Of("content"),
                                                                         "a")}))}});
    auto service = ServerEnvironment::Get().NewService(server.url());
    TempDir dir;
    const std::string root = dir.path("wc");

    // Called by Clone after its check that the path is free, before it makes anything: each
    // clone waits there for the other. (Not std::barrier: its wait can hang for good in GCC 12's
    // library on Windows, which has no futex to wait on.)
    std::mutex mu;
    std::condition_variable bothChecked;
    int checked = 0;
    const CloneSource source = [&](Repo& repo) {
        repo.AssetTitle = "t";
        std::unique_lock lock(mu);
        if (++checked == 2) bothChecked.notify_all();
        bothChecked.wait(lock, [&] { return checked == 2; });
    };
    std::optional<cornice::Result<Repo>> results[2];
    std::thread first([&] { results[0].emplace(Clone(root, *service, source)); });
    std::thread second([&] { results[1].emplace(Clone(root, *service, source)); });
    first.join();
    second.join();

    const int succeeded = (*results[0] ? 1 : 0) + (*results[1] ? 1 : 0);
    ASSERT_EQ(succeeded, 1) << ErrorText(*results[0]) << " / " << ErrorText(*results[1]);
    const auto& loser = *results[0] ? *results[1] : *results[0];
    EXPECT_TRUE(loser.error().Is(kErrAlreadyExists)) << loser.error().message();
    EXPECT_EQ(ReadFile(fs::path(root) / "a.txt"), "content");
    auto reopened = OpenRepo(root);
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(reopened->BaseIndex.RevisionId, "r1");
}

}  // namespace
}  // namespace services::repository
