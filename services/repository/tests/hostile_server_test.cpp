// A server that sends names leading outside the working copy: every such name is refused
// before anything is downloaded or written. The server here is a small GraphQL answerer of our
// own, since the reference server never sends such names.

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "services/repository/artifacts.h"
#include "services/repository/clone.h"
#include "services/repository/tests/working_copy_support.h"

namespace services::repository {
namespace {

using namespace services::repository::testing;
using nlohmann::json;

// Answers fetchAssetByTitle and fetchRevision with fixed records and counts content downloads.
class HostileServer {
  public:
    HostileServer(json latest, json revisionNode)
        : latest_(std::move(latest)), node_(std::move(revisionNode)) {
        server_.Post("/query", [this](const httplib::Request& req, httplib::Response& res) {
            json request = json::parse(req.body, nullptr, false);
            std::string op = request.value("operationName", "");
            json data;
            if (op == "fetchAssetByTitle") {
                data = {{"assetByTitle",
                         {{"id", "evil-asset"}, {"title", "evil"}, {"latest", latest_}}}};
            } else if (op == "fetchRevision") {
                data = {{"node", node_}};
            }
            // Download URLs name the server itself: "@SELF@" stands for its address.
            std::string body = json{{"data", data}}.dump();
            for (std::size_t at; (at = body.find("@SELF@")) != std::string::npos;) {
                body.replace(at, 6, url());
            }
            res.set_content(body, "application/json");
        });
        server_.Get("/content", [this](const httplib::Request&, httplib::Response& res) {
            downloads_++;
            res.set_content("payload", "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and the destructor would wait forever.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HostileServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int downloads() const { return downloads_.load(); }

  private:
    json latest_, node_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> downloads_{0};
};

// Every file below root, as paths relative to it.
std::vector<std::string> FilesUnder(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) out.push_back(fs::relative(entry.path(), root).string());
    }
    return out;
}

TEST(HostileServerTest, EscapingNamesAreRefusedBeforeAnythingIsWritten) {
    const std::string kHash = std::string(64, 'a');
    struct Case {
        std::string name;
        json files;
        json dependencies;
        std::string refused;
    };
    auto file = [](const std::string& path, const std::string& sha) {
        return json{{"path", path}, {"sha256", sha}, {"url", "@SELF@/content"}};
    };
    const std::vector<Case> cases = {
        {"key leaving the root",
         json::array({file("/ok.txt", kHash), file("/../../escape.txt", kHash)}), json::array(),
         "/../../escape.txt"},
        {"key without a slash", json::array({file("escape.txt", kHash)}), json::array(),
         "escape.txt"},
        {"key into the metadata folder", json::array({file("/.cubbo-cli/repo_data", kHash)}),
         json::array(), "/.cubbo-cli/repo_data"},
        {"hash leaving the content store", json::array({file("/ok.txt", "../../../escape.txt")}),
         json::array(), "../../../escape.txt"},
        {"dependency name leaving the install folder", json::array({file("/ok.txt", kHash)}),
         json::array({{{"id", "d1"}, {"title", "../../escape"}, {"latest", {{"id", "r9"}}}}}),
         "../../escape"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer hostile(
            json{{"id", "r1"}, {"files", c.files}, {"dependencies", c.dependencies}}, json());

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
        // Only the empty folders the clone makes first exist; nothing else anywhere.
        EXPECT_TRUE(FilesUnder(dir.root()).empty());
        EXPECT_FALSE(fs::exists(root / ".cubbo-cli/repo_data"));
    }
}

TEST(HostileServerTest, EscapingArtifactPathIsRefusedBeforeTheFolderIsTouched) {
    json node = {
        {"__typename", "AssetRevision"},
        {"id", "r1"},
        {"files", json::array()},
        {"dependencies", json::array()},
        {"artifacts", json::array({{{"path", "ok.bin"}, {"url", "@SELF@/content"}},
                                   {{"path", "../../escape.bin"}, {"url", "@SELF@/content"}}})}};
    HostileServer server(json(), node);

    auto service = ServerEnvironment::Get().NewService(server.url());
    TempDir dir;
    Repo repo = newRepo(dir.path("wc"));
    repo.BaseIndex.RevisionId = "r1";
    WriteFile(fs::path(repo.artifactsDir()) / "kept.bin", "x");

    auto fetched = FetchArtifacts(repo, *service);
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().message().find("../../escape.bin"), std::string::npos)
        << fetched.error().message();
    EXPECT_EQ(server.downloads(), 0);
    EXPECT_EQ(FilesUnder(dir.root()), (std::vector<std::string>{"wc/artifacts/kept.bin"}));
}

}  // namespace
}  // namespace services::repository
