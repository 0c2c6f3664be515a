// Login with the built-in client against the reference server's identity service. The
// deployment settings are read once per process, so one server serves the whole binary.

#include "services/appconfig/login.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "cornice/idam/form.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/free_port.h"
#include "devserver/testsupport/scoped_env.h"
#include "services/appconfig/idam_conf.h"

namespace services::appconfig {
namespace {

using cornice::Error;
using cornice::Result;
using cubbo::testsupport::FreePort;

// A 36-character secret that only this test's server and client know.
const char* kSecret = "login-test-secret-0123456789abcdefgh";

cubbo::testsupport::DevServer* gServer = nullptr;

class DevServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // The server reads the same variable, so both sides share the secret.
        env_.Set(kIdamClientSecretSetting, kSecret);
        server_ = cubbo::testsupport::DevServer::Start();
        env_.Set(kIdamURLSetting, server_->url());
        gServer = server_.get();
    }
    void TearDown() override {
        gServer = nullptr;
        server_.reset();
    }

  private:
    cubbo::testsupport::ScopedEnv env_;
    std::unique_ptr<cubbo::testsupport::DevServer> server_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DevServerEnvironment);

// Where url redirects to (one GET, not followed).
Result<std::string> locationOf(const std::string& url) {
    std::size_t slash = url.find('/', url.find("://") + 3);
    httplib::Client client(url.substr(0, slash));
    auto r = client.Get(url.substr(slash));
    if (!r) return Error("scripted browser: " + httplib::to_string(r.error()));
    return r->get_header_value("Location");
}

// Follows url and its redirects as a browser would.
Result<void> follow(const std::string& url) {
    std::size_t slash = url.find('/', url.find("://") + 3);
    httplib::Client client(url.substr(0, slash));
    client.set_follow_location(true);
    auto r = client.Get(url.substr(slash));
    if (!r) return Error("scripted browser: " + httplib::to_string(r.error()));
    if (r->body != "You can now safely close this tab.") {
        return Error("scripted browser ended on: " + r->body);
    }
    return cornice::Ok();
}

TEST(Login, SignsInAsTheBuiltInClient) {
    ASSERT_NE(gServer, nullptr);
    std::string opened;
    cornice::idam::SignInOptions options;
    options.newServer = cornice::idam::NewLoopbackServer;
    options.port = FreePort();
    options.openURL = [&](const std::string& url) -> Result<void> {
        // The browser is handed the one-time start URL, which leads on to the authorisation page.
        auto location = locationOf(url);
        if (!location) return location.error();
        opened = *location;
        return follow(opened);
    };
    auto token = Login(options);
    ASSERT_TRUE(token) << token.error().message();

    // The authorisation page of the identity service, for client kkcdtlczt-ojhjrie-uczr-i3.
    std::string page = gServer->url() + "/idam/authorize/v3?";
    ASSERT_EQ(opened.rfind(page, 0), 0u) << opened;
    auto params = cornice::idam::ParseForm(opened.substr(page.size()));
    ASSERT_TRUE(params);
    EXPECT_EQ(cornice::idam::FirstValue(*params, "client_id"), "kkcdtlczt-ojhjrie-uczr-i3");

    EXPECT_EQ(token->Type, "token");
    EXPECT_EQ(token->ClientID, "kkcdtlczt-ojhjrie-uczr-i3");
    EXPECT_EQ(token->ClientSecret, kSecret);
    EXPECT_EQ(token->TokenURL, gServer->url() + "/idam/token/v4");
    httplib::Client api(gServer->url());
    auto answer = api.Post("/query", {{"Authorization", "Bearer " + token->AccessToken}},
                           R"({"query":"{ __typename }"})", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST(Login, ReturnsTheSignInsErrorUnchanged) {
    cornice::idam::SignInOptions options;
    options.newServer = cornice::idam::NewLoopbackServer;
    options.port = FreePort();
    options.openURL = [](const std::string&) {
        return Result<void>(Error("xdg-open: exit status 3", "test.launcher"));
    };
    auto token = Login(options);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(),
              "cannot open the sign-in page in a web browser (xdg-open: exit status 3): " +
                  cornice::WebBrowserSetupAdvice());
    EXPECT_TRUE(token.error().Is("test.launcher"));
}

}  // namespace
}  // namespace services::appconfig
