// `cubbo login` end to end: the tool opens the reference server's sign-in page through
// xdg-open and $BROWSER (headless Chromium), receives the redirect on the sign-in port, and
// stores the token in the configuration folder of a temporary home.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cmds/cubbo/tests/hidden_files_run.h"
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

// Without a launcher that opens a browser, the sign-in ends with what failed, the launcher's own
// error and what to set up, and never shows the one-time sign-in address.
TEST(LoginCommand, ABrowserThatCannotBeOpenedIsExplainedWithTheNextStep) {
    ScopedEnv env;
    env.Set("CUBBO_IDAM_URL", "http://127.0.0.1:9");  // never reached
    env.Set("CUBBO_IDAM_CLIENT_SECRET", "never-shown-secret");
    cubbo::testsupport::ScopedHome home;
    const fs::path bin = fs::path(home.path()) / "bin";
    fs::create_directories(bin);
    env.Set("PATH", bin.string());

    struct Case {
        std::string launcher;  // the xdg-open script, or empty for none
        std::string cause;
    };
    for (const Case& c : {
             Case{"#!/bin/sh\nexit 1\n", "(xdg-open: exit status 1)"},
             Case{"", "(exec: \"xdg-open\": No such file or directory)"},
         }) {
        SCOPED_TRACE(c.cause);
        fs::remove(bin / "xdg-open");
        if (!c.launcher.empty()) {
            std::ofstream(bin / "xdg-open") << c.launcher;
            fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        }
        const cubbo_cli_test::ToolRun run = cubbo_cli_test::RunTool(home.path(), {"login"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "cubbo: cannot open the sign-in page in a web browser " + c.cause +
                               ": make sure xdg-open (package xdg-utils) is installed and a "
                               "default web browser is set (xdg-settings set "
                               "default-web-browser NAME.desktop), and try again\n");
        EXPECT_EQ((run.out + run.err).find("/start/"), std::string::npos) << "address shown";
        EXPECT_FALSE(fs::exists(fs::path(home.path()) / ".ferrovale" / "token"));
    }
}

// The sign-in listener lives in a module the tool loads for `cubbo login` only: when the module
// or a library it needs is missing, or the file there is not the module, the sign-in stops
// before any page opens and says what to do.
TEST(LoginCommand, AMissingSignInModuleIsNamedWithWhatToReinstall) {
    const std::string tool = CUBBO_TOOL_PATH;
    const std::string module = tool.substr(0, tool.rfind('/') + 1) + "cubbo-sign-in.so";
    const std::string httplib = cubbo_cli_test::SystemLibraryPath("libcpp-httplib.so.0.11");
    const std::string libc = cubbo_cli_test::SystemLibraryPath("libc.so.6");
    ASSERT_TRUE(fs::exists(module));
    ASSERT_FALSE(httplib.empty() || libc.empty());
    ScopedEnv env;
    env.Set("CUBBO_IDAM_URL", "http://127.0.0.1:9");  // never reached
    env.Set("CUBBO_IDAM_CLIENT_SECRET", "never-shown-secret");
    env.Set("BROWSER", "false");
    cubbo::testsupport::ScopedHome home;

    struct Case {
        std::string file, standIn, reason;
    };
    for (const Case& c : {
             Case{module, "/dev/null", "cubbo-sign-in.so: file too short"},
             Case{httplib, "/dev/null", "libcpp-httplib.so.0.11: file too short"},
             Case{module, libc, "cubbo-sign-in.so: not a sign-in module of cubbo"},
         }) {
        SCOPED_TRACE(c.file + " as " + c.standIn);
        cubbo_cli_test::ToolRun run =
            cubbo_cli_test::RunWithFilesHidden({c.file}, home.path(), {"login"}, c.standIn);
        if (run.status == cubbo_cli_test::kNoPrivateMount) {
            GTEST_SKIP() << "needs a private mount namespace (root)";
        }
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_THAT(run.err, ::testing::HasSubstr("cannot load the sign-in module of cubbo"));
        EXPECT_THAT(run.err, ::testing::HasSubstr(c.reason));
        EXPECT_THAT(run.err, ::testing::HasSubstr("apt install --reinstall cubbo"));
        EXPECT_FALSE(fs::exists(fs::path(home.path()) / ".ferrovale" / "token"));
    }
}

}  // namespace
