// Committing a working copy to the reference server.

#include "services/repository/commit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cornice/core/http_client.h"
#include "services/repository/clone.h"
#include "services/repository/remote_index.h"
#include "services/repository/status.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;

// The message of a revision as the server stored it (the client's records do not carry it).
std::string RevisionMessage(const std::string& revisionId) {
    // Asks the server's query endpoint directly, with the environment's own access token, so the
    // check does not depend on the commit code under test. Failures come back as text in place of
    // the message, so the caller's EXPECT_EQ prints the cause.
    auto& env = ServerEnvironment::Get();
    auto token = cornice::idam::DecodeTokenJSON(env.tokenJson());
    cornice::http::Request request;
    request.method = "POST";
    request.url = env.server().url() + "/query";
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + token->AccessToken}};
    // The id travels as a query variable rather than inside the query text, so it needs no quoting
    // there.
    request.body =
        nlohmann::json{
            {"query", "query($id: ID!) { node(id: $id) { ... on AssetRevision { message } } }"},
            {"variables", {{"id", revisionId}}}}
            .dump();
    auto response = cornice::http::NewCurlHttpClient()->Do(request);
    if (!response) return "request failed: " + response.error().message();
    // With exceptions off, malformed JSON gives a discarded value. contains() is false for it, so
    // such an answer ends in the "unexpected answer" return below.
    auto body = nlohmann::json::parse(response->body, nullptr, false);
    if (!body.contains("data")) return "unexpected answer: " + response->body;
    return body["data"]["node"]["message"].get<std::string>();
}

// Fixture whose tests each seed and clone an asset under a title of their own, so the revisions of
// one test do not become the base of another.
class CommitTest : public ::testing::Test {
  protected:
    // Seeds the asset before cloning, since the clone looks it up by title. It returns void
    // because ASSERT_TRUE can only be used in a function that returns nothing.
    void Clone(const std::string& title, const Tree& tree) {
        env_.Seed(title, tree);
        root_ = dir_.path(title);
        // The qualified name is required: a bare Clone would find this member function and hide
        // the library's.
        auto repo = services::repository::Clone(root_.string(), *service_, FromAssetTitle(title));
        ASSERT_TRUE(repo) << repo.error().message();
        repo_ = *repo;
    }

    ServerEnvironment& env_ = ServerEnvironment::Get();
    std::shared_ptr<services::cubbo::CubboService> service_ = env_.NewService();
    TempDir dir_;
    fs::path root_;
    // Filled by Clone(). A successful commit moves its BaseIndex on to the new revision, so later
    // calls in the same test start from there.
    Repo repo_;
};

// Covers one edited file, two new files with equal content, one deletion and one file left alone
// in a single commit.
TEST_F(CommitTest, CommitThenStatusIsAllUntouched) {
    Clone("commit-asset", {{"a.txt", "a"}, {"sub/b.txt", "b"}, {"gone.txt", "g"}});
    WriteFile(root_ / "a.txt", "a2");
    WriteFile(root_ / "twin1.txt", "same");
    WriteFile(root_ / "dir/twin2.txt", "same");
    fs::remove(root_ / "gone.txt");

    // The surrounding blanks must reach the server unchanged: the blank check may look past them
    // but must not trim what is sent.
    const std::string message = "  keeps its spaces\n";
    auto revision = CommitWorkingCopy(repo_, *service_, message);
    ASSERT_TRUE(revision) << revision.error().message();
    EXPECT_EQ(repo_.BaseIndex.RevisionId, *revision);
    EXPECT_EQ(RevisionMessage(*revision), message);

    auto status = Status(repo_);
    ASSERT_TRUE(status);
    // Three cloned files, minus gone.txt, plus the two twins, make 4. A deleted file must not
    // linger as an entry.
    EXPECT_EQ(status->FilesStatus.size(), 4u);
    for (const auto& [key, s] : status->FilesStatus) EXPECT_EQ(s, StatusUntouched) << key;

    // The server holds exactly the working tree, and the metadata file names the new revision.
    auto remote = RemoteIndex(repo_, *service_);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->RevisionId, *revision);
    EXPECT_EQ(remote->Files, repo_.BaseIndex.Files);
    // Reopening reads the state back from disk, which shows that the commit saved the new index
    // and did not just change repo_ in memory.
    auto opened = OpenRepo(root_.string());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->BaseIndex, repo_.BaseIndex);

    // Nothing changed since: nothing to commit.
    auto again = CommitWorkingCopy(repo_, *service_, "again");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "nothing to commit");
}

TEST_F(CommitTest, MessageAndEmptinessChecks) {
    Clone("commit-checks", {{"a.txt", "a"}});
    // The working copy is unchanged here too, so both refusals would apply. Getting the message
    // error shows that the message is checked first.
    for (const std::string blank : {"", " ", " \t\r\n "}) {
        auto revision = CommitWorkingCopy(repo_, *service_, blank);
        ASSERT_FALSE(revision);
        EXPECT_EQ(revision.error().message(), "empty commit message");
    }
    auto nothing = CommitWorkingCopy(repo_, *service_, "right after the clone");
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message(), "nothing to commit");
}

// A deletion brings no new content, yet it has to count as a change and produce a new revision.
TEST_F(CommitTest, DeletingTheOnlyChangeUploadsTheRest) {
    Clone("commit-delete", {{"a.txt", "a"}, {"b.txt", "b"}});
    const std::string before = repo_.BaseIndex.RevisionId;
    fs::remove(root_ / "b.txt");
    auto revision = CommitWorkingCopy(repo_, *service_, "delete b");
    ASSERT_TRUE(revision) << revision.error().message();
    EXPECT_NE(*revision, before);
    auto remote = RemoteIndex(repo_, *service_);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->Files.size(), 1u);
    // Index keys are paths from the root of the asset with a leading slash.
    EXPECT_EQ(remote->Files.count("/a.txt"), 1u);
    EXPECT_EQ(repo_.BaseIndex.Files.count("/b.txt"), 0u);
}

// A colleague's newer revision is never silently dropped: a commit from an older base is
// refused before anything is sent, until the working copy is updated or the commit forced.
TEST_F(CommitTest, OutdatedBaseIsRefusedUnlessForced) {
    Clone("commit-outdated", {{"a.txt", "a"}, {"b.txt", "b"}});
    // Seeding the same title again adds a newer revision on the server, while repo_ still has the
    // first one as its base.
    const std::string colleagues = env_.Seed("commit-outdated", {{"a.txt", "a"}, {"b.txt", "b2"}});
    WriteFile(root_ / "a.txt", "mine");
    // Kept to show that a refused commit does not rewrite the metadata file.
    const auto metadata = ReadFile(root_ / ".cubbo-cli/repo_data");

    auto refused = CommitWorkingCopy(repo_, *service_, "from the old base");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(kErrOutdatedBase)) << refused.error().message();
    EXPECT_NE(refused.error().message().find("update first"), std::string::npos);
    EXPECT_EQ(ReadFile(root_ / ".cubbo-cli/repo_data"), metadata);
    // The server's latest revision must still be the colleague's, so the refusal left nothing
    // behind there.
    auto remote = RemoteIndex(repo_, *service_);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->RevisionId, colleagues);

    CommitOptions force;
    force.force = true;
    // The refusal left repo_ on its old base, so this call differs from the refused one in its
    // message and the force option only.
    auto forced = CommitWorkingCopy(repo_, *service_, "forced", force);
    ASSERT_TRUE(forced) << forced.error().message();
    remote = RemoteIndex(repo_, *service_);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->RevisionId, *forced);
}

}  // namespace
}  // namespace services::repository
