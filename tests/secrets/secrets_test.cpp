// Every output of the daemon and of the `cubbo` tool, checked for credentials: a distinctive
// token is planted in the token file (whole, or cut inside the access token) and in the answer
// of a hostile token endpoint, and the tools are run through the failures those cause. Nothing
// they print, answer or forward may contain it. Log forwarding is checked here too: with
// NEW_RELIC_LICENSE_KEY set both programs forward their records to a loopback sink, and the
// key reaches the sink in its header and nowhere else.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "cornice/idam/token.h"
#include "cornice/log/tests/log_sink.h"
#include "devserver/testsupport/file_text.h"
#include "devserver/testsupport/child_process.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/raw_http.h"
#include "services/appconfig/token_file.h"
#include "services/repository/clone.h"

namespace {

namespace fs = std::filesystem;
using cubbo::testsupport::DevServer;
using Program = cubbo::testsupport::ChildProcess;
using namespace std::chrono_literals;

constexpr const char* kPlanted = "PLANTED";
constexpr const char* kLicenceKey = "PLANTED-newrelic-licence-key";

// A token endpoint that answers every refresh with 200 and a JSON body cut inside a new
// planted access token.
class HostileTokenEndpoint {
  public:
    HostileTokenEndpoint() {
        server_.Post(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"token_type":"bearer","access_token":"PLANTED-new-access-token)",
                            "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~HostileTokenEndpoint() {
        server_.stop();
        thread_.join();
    }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

class SecretsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = DevServer::Start({.seed = "demo"}).release(); }
    static void TearDownTestSuite() { delete server_; }

    void SetUp() override {
        home_ = std::make_unique<cubbo::testsupport::ScopedHome>(server_->TokenJson());
        runtime_ = fs::path(home_->path()) / "runtime";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        // A working copy of the reference server, cloned with a real token.
        auto token = services::appconfig::ReadTokenFromConfig();
        ASSERT_TRUE(token);
        services::cubbo::GraphQLOptions options;
        options.BaseURL = server_->url();
        options.Token = *token;
        auto service = services::cubbo::NewCubboService(options);
        ASSERT_TRUE(service);
        workingCopy_ = fs::path(home_->path()) / "ferrovale_assets" / "Demo Scene";
        auto cloned = services::repository::Clone(
            workingCopy_.string(), **service, services::repository::FromAssetTitle("Demo Scene"));
        ASSERT_TRUE(cloned) << cloned.error().message();
        // Web pages may clone from the reference server.
        std::ofstream(fs::path(home_->path()) / ".ferrovale" / "trusted_servers")
            << server_->url() << "\n";
    }

    // A token record of planted credentials whose access token has expired, so that every
    // request first asks the hostile endpoint for a new one.
    void plantExpiredToken() {
        cornice::idam::Token t;
        t.Type = "token";
        t.ClientID = "kkcdtlczt-ojhjrie-uczr-i3";
        t.AuthURL = endpoint_.URL();
        t.TokenURL = endpoint_.URL();
        t.AccessToken = "PLANTED-access-token-0b1c";
        t.TokenType = "Bearer";
        t.RefreshToken = "PLANTED-refresh-token-9f3e";
        t.Expiry = cornice::idam::Time::Now().Add(-std::chrono::hours(1));
        t.ClientSecret = "PLANTED-client-secret-77aa";
        ASSERT_TRUE(services::appconfig::WriteTokenToConfig(t));
    }

    // The token file cut in the middle of the planted access token.
    void plantCutToken() {
        plantExpiredToken();
        const fs::path file = fs::path(home_->path()) / ".ferrovale" / "token";
        const std::string json = cubbo::testsupport::ReadFileText(file);
        std::ofstream(file, std::ios::trunc) << json.substr(0, json.find("PLANTED-access") + 14);
    }

    Program::Environment environment() const {
        return {{"HOME", home_->path()},
                {"XDG_RUNTIME_DIR", runtime_.string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"CUBBO_IDAM_URL", std::nullopt},
                {"CUBBO_IDAM_CLIENT_SECRET", std::nullopt},
                {"NEW_RELIC_LICENSE_KEY", std::nullopt}};
    }

    // Runs `cubbo` with args to its end; its output.
    std::string tool(const std::vector<std::string>& args) {
        std::vector<std::string> all = {CUBBO_TOOL_PATH};
        all.insert(all.end(), args.begin(), args.end());
        Program run(all, environment(), fs::path(home_->path()) / "tool-output");
        run.Wait();
        return run.Output();
    }

    // Everything the tool prints through the failures a planted token causes.
    std::string everyToolOutput() {
        std::string all;
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"assets", "--server", server_->url()},
                 {"--server", server_->url(), "clone", "Demo Model",
                  (fs::path(home_->path()) / "elsewhere").string()},
                 {"update", "-C", workingCopy_.string()},
                 {"status", "-C", workingCopy_.string()},
                 {"info", "-C", workingCopy_.string(), "--json"},
                 {"artifacts", "-C", workingCopy_.string()},
             }) {
            all += tool(args);
        }
        return all;
    }

    // Runs the daemon until its watcher has printed marker, asks its actions server for a clone
    // meanwhile, and returns everything it printed and answered.
    std::string daemonOutput(const std::string& marker, Program::Environment env = {}) {
        Program::Environment all = environment();
        for (const auto& [name, value] : env) all[name] = value;
        Program daemon({CUBBO_DAEMON_PATH}, all, fs::path(home_->path()) / "daemon-output");
        const bool printed = daemon.WaitForOutput(marker);
        EXPECT_TRUE(printed) << daemon.Output();
        std::string answers;
        for (int attempt = 0; attempt < 100 && answers.empty(); ++attempt) {
            cubbo::testsupport::RawHttpConnection page(17236);
            const std::string body =
                R"({"name":"Demo Model","serverUrl":")" + server_->url() + "\"}";
            if (page.connected() &&
                page.Send("POST /clone_asset HTTP/1.1\r\nHost: 127.0.0.1:17236\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body)) {
                if (auto a = page.ReadAnswer(30s)) answers = a->head + "\r\n" + a->body;
            }
            if (answers.empty()) std::this_thread::sleep_for(100ms);
        }
        EXPECT_FALSE(answers.empty()) << "the actions server did not answer";
        daemon.Stop();
        return daemon.Output() + answers;
    }

    static DevServer* server_;
    HostileTokenEndpoint endpoint_;
    std::unique_ptr<cubbo::testsupport::ScopedHome> home_;
    fs::path runtime_, workingCopy_;
};
DevServer* SecretsTest::server_ = nullptr;

TEST_F(SecretsTest, ATokenAnswerThatDoesNotParseIsReportedWithoutTheTokens) {
    plantExpiredToken();
    const std::string tools = everyToolOutput();
    EXPECT_NE(tools.find("oauth2: cannot parse json"), std::string::npos) << tools;
    EXPECT_EQ(tools.find(kPlanted), std::string::npos) << tools;

    const std::string daemon = daemonOutput("oauth2: cannot parse json");
    EXPECT_EQ(daemon.find(kPlanted), std::string::npos) << daemon;
}

TEST_F(SecretsTest, ATokenFileCutInsideTheAccessTokenIsReportedWithoutIt) {
    plantCutToken();
    const std::string tools = everyToolOutput();
    EXPECT_NE(tools.find("json: syntax error"), std::string::npos) << tools;
    EXPECT_EQ(tools.find(kPlanted), std::string::npos) << tools;

    const std::string daemon = daemonOutput("json: syntax error");
    EXPECT_EQ(daemon.find(kPlanted), std::string::npos) << daemon;
}

TEST_F(SecretsTest, BothProgramsForwardTheirLogRecordsAndNeverShowTheKey) {
    // The sign-in's port is taken, so each sign-in logs an error, which is forwarded.
    cubbo::testsupport::RawHttpConnection probe(56771);
    ASSERT_FALSE(probe.connected()) << "port 56771 is in use: run this test in a network namespace";
    httplib::Server squatter;
    ASSERT_TRUE(squatter.bind_to_port("127.0.0.1", 56771));
    cornice::log::testing::LogSink sink;
    const Program::Environment forwarding = {
        {"NEW_RELIC_LICENSE_KEY", kLicenceKey},
        {"NEW_RELIC_APP_NAME", "cubbo-test"},
        {"NEW_RELIC_LOG_API_HOST", sink.BaseURL()},
        {"CUBBO_IDAM_URL", "http://127.0.0.1:1"},
        {"CUBBO_IDAM_CLIENT_SECRET", "PLANTED-idam-client-secret"},
    };
    fs::remove(fs::path(home_->path()) / ".ferrovale" / "token");

    Program::Environment toolEnv = environment();
    for (const auto& [k, v] : forwarding) toolEnv[k] = v;
    Program login({CUBBO_TOOL_PATH, "login"}, toolEnv, fs::path(home_->path()) / "login-output");
    EXPECT_EQ(login.Wait(), 1);
    const std::string toolOutput = login.Output();
    EXPECT_NE(toolOutput.find("Address already in use"), std::string::npos) << toolOutput;

    const std::string daemon = daemonOutput("Address already in use", forwarding);
    ASSERT_TRUE(sink.WaitFor("could not startup local http server"));
    const auto posts = sink.Posts();
    ASSERT_GE(posts.size(), 2u) << "one record of each program";
    for (const auto& post : posts) {
        SCOPED_TRACE(post.body);
        EXPECT_EQ(post.apiKey, kLicenceKey);
        EXPECT_EQ(post.path, "/log/v1");
        EXPECT_NE(post.body.find("\"entity.name\":\"cubbo-test\""), std::string::npos);
        EXPECT_EQ(post.body.find(kPlanted), std::string::npos);
    }
    EXPECT_EQ(toolOutput.find(kPlanted), std::string::npos) << toolOutput;
    EXPECT_EQ(daemon.find(kPlanted), std::string::npos) << daemon;
}

}  // namespace
