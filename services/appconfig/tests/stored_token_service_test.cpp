// The stored sign-in against the reference server in rotating mode: every refresh retires the
// refresh token it used, and access tokens live 5 seconds, within the 10-second margin, so that
// every operation renews.

#include "services/appconfig/stored_token_service.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "cornice/idam/oauth2.h"
#include "cornice/idam/token.h"
#include "cornice/platform/tests/owner_only_check.h"
#include "devserver/testsupport/dev_server.h"
#include "services/appconfig/token_file.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace services::appconfig {
namespace {

namespace fs = std::filesystem;
namespace testsupport = ::cubbo::testsupport;
using cornice::idam::Token;

std::string TokenFileText(const testsupport::ScopedHome& home) {
    std::ifstream in(fs::path(home.path()) / ".ferrovale" / "token", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Token StoredRecord() {
    auto token = ReadTokenFromConfig();
    EXPECT_TRUE(token) << token.error().message();
    return token ? *token : Token{};
}

// One operation that needs the server's authorisation, through its own service.
::testing::AssertionResult ListsAssets(const std::shared_ptr<services::cubbo::CubboService>& s) {
    auto assets = s->ListAssets();
    if (!assets) return ::testing::AssertionFailure() << assets.error().message();
    if (assets->empty()) return ::testing::AssertionFailure() << "no assets listed";
    return ::testing::AssertionSuccess();
}

std::shared_ptr<services::cubbo::CubboService> Service(
    const std::string& url, std::shared_ptr<cornice::http::HttpClient> client = nullptr) {
    auto service = ServiceWithStoredToken(url, std::move(client));
    EXPECT_TRUE(service) << service.error().message();
    return service ? *service : nullptr;
}

// Counts the token requests that pass through it and runs an action once, just before or just
// after the first: another program's refresh or sign-in that lands while this one refreshes.
class AroundFirstRefresh : public cornice::http::HttpClient {
  public:
    enum When { kBefore, kAfter };
    AroundFirstRefresh(When when = kBefore, std::function<void()> action = nullptr)
        : when_(when), action_(std::move(action)), inner_(cornice::http::NewCurlHttpClient()) {}
    int refreshes() const { return refreshes_; }
    cornice::Result<cornice::http::Response> Do(const cornice::http::Request& request) override {
        bool toTokenURL = request.url.find("/idam/token/") != std::string::npos;
        if (toTokenURL) ++refreshes_;
        bool isRefresh = action_ && toTokenURL;
        if (isRefresh && when_ == kBefore) std::exchange(action_, nullptr)();
        auto response = inner_->Do(request);
        if (isRefresh && when_ == kAfter) std::exchange(action_, nullptr)();
        return response;
    }

  private:
    When when_;
    std::function<void()> action_;
    std::shared_ptr<cornice::http::HttpClient> inner_;
    int refreshes_ = 0;
};

class StoredTokenServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testsupport::DevServerOptions options;
        options.seed = "demo";
        options.tokenTtlSeconds = 5;
        options.extraArgs = {"--rotate-refresh"};
        server_ = testsupport::DevServer::Start(options).release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static testsupport::DevServer* server_;
};

testsupport::DevServer* StoredTokenServiceTest::server_ = nullptr;

TEST_F(StoredTokenServiceTest, EveryRenewalReplacesTheFileForTheNextProgram) {
    testsupport::ScopedHome home(server_->TokenJson(-10));
    const Token signedIn = StoredRecord();
    Token previous = signedIn;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("operation " + std::to_string(i + 1));
        // A new service per operation, as each command (and each check of the daemon) makes.
        ASSERT_TRUE(ListsAssets(Service(server_->url())));
        const Token saved = StoredRecord();
        EXPECT_NE(saved.RefreshToken, previous.RefreshToken);
        EXPECT_NE(saved.AccessToken, previous.AccessToken);
        EXPECT_FALSE(saved.RefreshToken.empty());
        // The sign-in's settings are kept; the file reads as the sign-in writes it.
        EXPECT_EQ(saved.Type, signedIn.Type);
        EXPECT_EQ(saved.ClientID, signedIn.ClientID);
        EXPECT_EQ(saved.ClientSecret, signedIn.ClientSecret);
        EXPECT_EQ(saved.TokenURL, signedIn.TokenURL);
        EXPECT_EQ(saved.AuthURL, signedIn.AuthURL);
        auto json = cornice::idam::EncodeTokenJSON(saved);
        ASSERT_TRUE(json);
        EXPECT_EQ(*json, TokenFileText(home));
        EXPECT_TRUE(cornice::platform::IsOwnerOnly(
            (fs::path(home.path()) / ".ferrovale" / "token").string()));
        previous = saved;
    }
}

TEST_F(StoredTokenServiceTest, TakesOverWhatAnotherProgramSaved) {
    testsupport::ScopedHome home(server_->TokenJson(-10));
    // Both read the same record, as the daemon and a command do.
    auto daemon = Service(server_->url());
    auto command = Service(server_->url());
    ASSERT_TRUE(ListsAssets(daemon));
    const Token afterDaemon = StoredRecord();
    // The command's refresh token was retired by the daemon's refresh: it must take the saved one.
    ASSERT_TRUE(ListsAssets(command));
    const Token afterCommand = StoredRecord();
    EXPECT_NE(afterCommand.RefreshToken, afterDaemon.RefreshToken);
    // And the daemon in turn takes the command's.
    ASSERT_TRUE(ListsAssets(daemon));
    EXPECT_NE(StoredRecord().RefreshToken, afterCommand.RefreshToken);
}

TEST_F(StoredTokenServiceTest, AValidAccessTokenAnotherProgramSavedIsUsedWithoutARefresh) {
    testsupport::ScopedHome home(server_->TokenJson(-10));
    auto watch = std::make_shared<AroundFirstRefresh>();
    auto command = Service(server_->url(), watch);
    auto record = cornice::idam::DecodeTokenJSON(server_->TokenJson(3600));
    ASSERT_TRUE(record);
    ASSERT_TRUE(WriteTokenToConfig(*record));
    const std::string saved = TokenFileText(home);

    ASSERT_TRUE(ListsAssets(command));
    EXPECT_EQ(watch->refreshes(), 0);
    EXPECT_EQ(TokenFileText(home), saved);
}

TEST_F(StoredTokenServiceTest, ARefusedRefreshTriesWhatAnotherProgramSavedMeanwhile) {
    testsupport::ScopedHome home(server_->TokenJson(-10));
    auto daemon = Service(server_->url());
    // The daemon refreshes after the command has read the file again, just before its refresh.
    auto command = Service(server_->url(),
                           std::make_shared<AroundFirstRefresh>(AroundFirstRefresh::kBefore, [&] {
                               EXPECT_TRUE(ListsAssets(daemon));
                           }));
    ASSERT_TRUE(ListsAssets(command));
    EXPECT_TRUE(ListsAssets(Service(server_->url())));
}

TEST_F(StoredTokenServiceTest, ARecordSavedDuringTheRefreshIsNotReplaced) {
    testsupport::ScopedHome home(server_->TokenJson(-10));
    // A new sign-in is saved while the command waits for its refresh's answer.
    std::string signIn;
    auto command = Service(server_->url(),
                           std::make_shared<AroundFirstRefresh>(AroundFirstRefresh::kAfter, [&] {
                               auto record = cornice::idam::DecodeTokenJSON(server_->TokenJson());
                               ASSERT_TRUE(record);
                               ASSERT_TRUE(WriteTokenToConfig(*record));
                               signIn = TokenFileText(home);
                           }));
    ASSERT_TRUE(ListsAssets(command));
    ASSERT_FALSE(signIn.empty());
    EXPECT_EQ(TokenFileText(home), signIn);
}

TEST_F(StoredTokenServiceTest, AFailedRefreshWritesNothing) {
    auto record = cornice::idam::DecodeTokenJSON(server_->TokenJson(-10));
    ASSERT_TRUE(record);
    record->RefreshToken = "never-issued";
    testsupport::ScopedHome home(cornice::idam::EncodeTokenJSON(*record).value());
    const std::string before = TokenFileText(home);

#ifndef _WIN32
    // Even the same bytes written again would be a new file (a rename onto the name).
    struct stat st {};
    ASSERT_EQ(::stat((fs::path(home.path()) / ".ferrovale" / "token").c_str(), &st), 0);
    const ino_t inode = st.st_ino;
#endif

    auto assets = Service(server_->url())->ListAssets();
    ASSERT_FALSE(assets);
    EXPECT_TRUE(assets.error().Is(cornice::idam::kTokenRefusedTag)) << assets.error().message();
    EXPECT_EQ(TokenFileText(home), before);
#ifndef _WIN32
    ASSERT_EQ(::stat((fs::path(home.path()) / ".ferrovale" / "token").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
#endif
}

#ifndef _WIN32
TEST_F(StoredTokenServiceTest, AnUnwritableFileLeavesTheRenewalInMemory) {
    testsupport::ScopedHome home(server_->TokenJson(-10));
    const std::string before = TokenFileText(home);
    auto service = Service(server_->url());

    // A file size limit makes every write fail (EFBIG), for root too.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = old;
    none.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    // The second renewal must use the refresh token the first one brought.
    auto first = service->ListAssets();
    auto second = service->ListAssets();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(first) << first.error().message();
    EXPECT_TRUE(second) << second.error().message();
    EXPECT_EQ(TokenFileText(home), before);
    const fs::path folder = fs::path(home.path()) / ".ferrovale";
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1);  // no temporary file left behind
}
#endif

}  // namespace
}  // namespace services::appconfig
