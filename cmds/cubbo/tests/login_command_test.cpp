// `cubbo login` end to end: the tool opens the reference server's sign-in page through
// xdg-open and $BROWSER (headless Chromium), receives the redirect on the sign-in port, and
// stores the token in the configuration folder of a temporary home.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cmds/cubbo/tests/tool_run.h"
#include "cornice/idam/token.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using cubbo::testsupport::ScopedEnv;

// Runs `cubbo login` in folder and returns all it printed, standard output and error together.
cubbo_cli_test::ToolRun runLogin(const std::string& folder) {
    cubbo_cli_test::ToolRun run = cubbo_cli_test::RunTool(folder, {"login"});
    run.out += run.err;
    return run;
}

TEST(LoginCommand, SignsInThroughTheBrowserAndStoresTheTokenWithoutPrintingIt) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium";
    const std::string secret = "login-command-secret-0123456789abcde";
    ScopedEnv env;
    env.Set("CUBBO_IDAM_CLIENT_SECRET", secret);  // shared with the server it starts
    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home;

    fs::path dom = fs::path(home.path()) / "browser-dom.html";
    env.Set("CUBBO_IDAM_URL", server->url());
    env.Set("BROWSER", std::string(CUBBO_SOURCE_DIR) + "/cornice/idam/tests/headless_browser.sh");
    env.Set("CUBBO_TEST_BROWSER_DOM", dom.string());
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
        env.Set(name, std::nullopt);
    }

    const cubbo_cli_test::ToolRun run = runLogin(home.path());
    ASSERT_EQ(run.status, 0) << run.out << "\n" << server->Output();

    fs::path tokenFile = fs::path(home.path()) / ".ferrovale" / "token";
    EXPECT_NE(run.out.find("token stored in " + tokenFile.string() + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(cubbo_cli_test::ReadFile(dom).find("You can now safely close this tab."),
              std::string::npos);

    auto token = cornice::idam::DecodeTokenJSON(cubbo_cli_test::ReadFile(tokenFile));
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->ClientID, "kkcdtlczt-ojhjrie-uczr-i3");
    EXPECT_EQ(token->TokenURL, server->url() + "/idam/token/v4");
    for (const std::string& credential : {token->AccessToken, token->RefreshToken, secret}) {
        ASSERT_FALSE(credential.empty());
        EXPECT_EQ(run.out.find(credential), std::string::npos) << "a credential was printed";
    }
    struct stat st {};
    ASSERT_EQ(::stat(tokenFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    httplib::Client api(server->url());
    auto answer = api.Post("/query", {{"Authorization", "Bearer " + token->AccessToken}},
                           R"({"query":"{ __typename }"})", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST(LoginCommand, MissingSettingsFailWithoutOpeningAnything) {
    ScopedEnv env;
    env.Set("CUBBO_IDAM_URL", std::nullopt);
    env.Set("CUBBO_IDAM_CLIENT_SECRET", "never-shown-secret");
    cubbo::testsupport::ScopedHome home;
    const cubbo_cli_test::ToolRun run = runLogin(home.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("CUBBO_IDAM_URL"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("never-shown-secret"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / ".ferrovale" / "token"));
}

}  // namespace
