#include "devserver/testsupport/dev_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "cornice/core/http_client.h"
#include "cornice/platform/home_folder.h"
#include "cornice/platform/tests/owner_only_check.h"
#include "cornice/platform/utf8_path.h"

namespace cubbo::testsupport {
namespace {

cornice::http::Response Post(const std::string& url, const std::string& body,
                             const std::string& accessToken = "") {
    cornice::http::Request req;
    req.method = "POST";
    req.url = url;
    req.headers = {{"Content-Type", "application/json"}};
    if (!accessToken.empty()) req.headers.emplace_back("Authorization", "Bearer " + accessToken);
    req.body = body;
    auto res = cornice::http::NewCurlHttpClient()->Do(req);
    EXPECT_TRUE(res) << (res ? "" : res.error().message());
    return res ? *res : cornice::http::Response{};
}

const std::string kListTitles = R"({"query":"{ assets { title latest { id } } }"})";

TEST(DevServerTest, QueryNeedsTheAccessTokenOfTokenJson) {
    auto server = DevServer::Start();
    EXPECT_EQ(Post(server->url() + "/query", kListTitles).status, 401);

    auto token = nlohmann::json::parse(server->TokenJson());
    EXPECT_EQ(token["type"], "token");
    EXPECT_EQ(token["token_url"], server->url() + "/idam/token/v4");
    EXPECT_FALSE(token["refresh_token"].get<std::string>().empty());
    auto answer = Post(server->url() + "/query", kListTitles, token["access_token"]);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(nlohmann::json::parse(answer.body)["data"]["assets"], nlohmann::json::array());
}

TEST(DevServerTest, OpenServerAnswersWithoutToken) {
    DevServerOptions options;
    options.open = true;
    auto server = DevServer::Start(options);
    EXPECT_EQ(Post(server->url() + "/query", kListTitles).status, 200);
}

cornice::http::Response Send(cornice::http::Request req) {
    auto res = cornice::http::NewCurlHttpClient()->Do(req);
    EXPECT_TRUE(res) << (res ? "" : res.error().message());
    return res ? *res : cornice::http::Response{};
}

// Each option reaches the server as its flag.
TEST(DevServerTest, OptionsBecomeServerFlags) {
    struct Case {
        const char* name;
        DevServerOptions options;
        std::function<void(const DevServer&)> check;
    };
    const std::string authorize =
        "/idam/authorize/"
        "v3?client_id=kkcdtlczt-ojhjrie-uczr-i3&redirect_uri=http%3A%2F%2Flocalhost%3A56771"
        "&response_type=code&scope=openid&state=s";
    std::vector<Case> cases;
    cases.push_back({"approvePage", {.approvePage = true}, [&](const DevServer& s) {
                         cornice::http::Request req;
                         req.url = s.url() + authorize;
                         auto res = Send(req);
                         EXPECT_EQ(res.status, 200);
                         EXPECT_NE(res.body.find("Approve"), std::string::npos);
                         EXPECT_FALSE(s.TokenJson().empty()) << "token.mjs presses the button";
                     }});
    cases.push_back({"rejectBasic", {.rejectBasic = true}, [](const DevServer& s) {
                         cornice::http::Request req;
                         req.method = "POST";
                         req.url = s.url() + "/idam/token/v4";
                         req.headers = {
                             {"Content-Type", "application/x-www-form-urlencoded"},
                             {"Authorization", "Basic a2tjZHRsY3p0LW9qaGpyaWUtdWN6ci1pMzp4"}};
                         req.body = "grant_type=refresh_token&refresh_token=x";
                         auto res = Send(req);
                         EXPECT_EQ(res.status, 401);
                         EXPECT_NE(res.body.find("HTTP Basic"), std::string::npos) << res.body;
                     }});
    cases.push_back({"tokenTtlSeconds", {.tokenTtlSeconds = 120}, [](const DevServer& s) {
                         auto token = nlohmann::json::parse(s.TokenJson());
                         cornice::http::Request req;
                         req.method = "POST";
                         req.url = s.url() + "/idam/token/v4";
                         req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
                         req.body = "grant_type=refresh_token&refresh_token=" +
                                    token["refresh_token"].get<std::string>() +
                                    "&client_id=kkcdtlczt-ojhjrie-uczr-i3&client_secret=" +
                                    token["client_secret"].get<std::string>();
                         auto res = Send(req);
                         ASSERT_EQ(res.status, 200) << res.body;
                         EXPECT_EQ(nlohmann::json::parse(res.body)["expires_in"], 120);
                     }});
    cases.push_back({"seed", {.open = true, .seed = "demo"}, [](const DevServer& s) {
                         auto res = Post(s.url() + "/query", kListTitles);
                         ASSERT_EQ(res.status, 200);
                         EXPECT_EQ(nlohmann::json::parse(res.body)["data"]["assets"].size(), 4u);
                     }});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = DevServer::Start(c.options);
        c.check(*server);
    }
}

TEST(DevServerTest, ExpiredTokenJsonIsRefusedUntilRefreshed) {
    auto server = DevServer::Start();
    auto token = nlohmann::json::parse(server->TokenJson(-60));
    EXPECT_EQ(Post(server->url() + "/query", kListTitles, token["access_token"]).status, 401);

    cornice::http::Request req;
    req.method = "POST";
    req.url = token["token_url"];
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body =
        "grant_type=refresh_token&refresh_token=" + token["refresh_token"].get<std::string>() +
        "&client_id=" + token["client_id"].get<std::string>() +
        "&client_secret=" + token["client_secret"].get<std::string>();
    auto refreshed = Send(req);
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    auto access = nlohmann::json::parse(refreshed.body)["access_token"].get<std::string>();
    EXPECT_EQ(Post(server->url() + "/query", kListTitles, access).status, 200);
}

TEST(DevServerTest, RestartKeepsSeededDataAndPort) {
    auto server = DevServer::Start({.open = true});
    std::string folder = MakeTempDir("cubbo-seed-");
    std::ofstream(cornice::platform::PathFromUTF8(folder + "/a.txt")) << "alpha\n";
    std::string revision = server->Seed("Chair", folder, "first");
    ASSERT_FALSE(revision.empty());

    const std::string url = server->url();
    server->Restart();
    EXPECT_EQ(server->url(), url);
    auto answer = Post(server->url() + "/query", kListTitles);
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto assets = nlohmann::json::parse(answer.body)["data"]["assets"];
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]["title"], "Chair");
    EXPECT_EQ(assets[0]["latest"]["id"], revision);
    RemoveAll(folder);
}

TEST(DevServerTest, StartFailureCarriesTheServersOutput) {
    DevServerOptions options;
    options.extraArgs = {"--no-such-flag"};
    try {
        DevServer::Start(options);
        FAIL() << "a server with an unknown flag started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("--no-such-flag"), std::string::npos) << e.what();
    }
}

TEST(ScopedHomeTest, WritesTheTokenFileOwnerOnlyAndRestoresHome) {
    using cornice::platform::UserHomeDir;
    const auto before = UserHomeDir();
    std::string path;
    {
        ScopedHome home(R"({"type":"token"})");
        path = home.path();
        auto inside = UserHomeDir();
        ASSERT_TRUE(inside);
        EXPECT_EQ(*inside, path);
        const std::string token = path + "/.ferrovale/token";
        EXPECT_TRUE(cornice::platform::IsOwnerOnly(token));
        std::ifstream in(cornice::platform::PathFromUTF8(token));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, R"({"type":"token"})");
    }
    auto after = UserHomeDir();
    EXPECT_EQ(after ? *after : "", before ? *before : "");
    EXPECT_FALSE(std::filesystem::exists(cornice::platform::PathFromUTF8(path)))
        << "the temporary home was not removed";
}

}  // namespace
}  // namespace cubbo::testsupport
