// `cubbo login` end to end: the tool opens the reference server's sign-in page through
// xdg-open and $BROWSER (headless Chromium), receives the redirect on the sign-in port, and
// stores the token in the configuration folder of a temporary home.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cornice/idam/token.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/scoped_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using cubbo::testsupport::ScopedEnv;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct RunResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs the tool with args in this process's environment and collects what it prints.
RunResult runTool(const std::vector<std::string>& args, const fs::path& outputFile) {
    std::vector<std::string> all = {CUBBO_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    RunResult result;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = readFile(outputFile);
    return result;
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

    RunResult run = runTool({"login"}, fs::path(home.path()) / "tool-output.txt");
    ASSERT_EQ(run.status, 0) << run.output << "\n" << server->Output();

    fs::path tokenFile = fs::path(home.path()) / ".ferrovale" / "token";
    EXPECT_NE(run.output.find("token stored in " + tokenFile.string() + "\n"), std::string::npos)
        << run.output;
    EXPECT_NE(readFile(dom).find("You can now safely close this tab."), std::string::npos);

    auto token = cornice::idam::DecodeTokenJSON(readFile(tokenFile));
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->ClientID, "kkcdtlczt-ojhjrie-uczr-i3");
    EXPECT_EQ(token->TokenURL, server->url() + "/idam/token/v4");
    for (const std::string& credential : {token->AccessToken, token->RefreshToken, secret}) {
        ASSERT_FALSE(credential.empty());
        EXPECT_EQ(run.output.find(credential), std::string::npos) << "a credential was printed";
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
    RunResult run = runTool({"login"}, fs::path(home.path()) / "tool-output.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("CUBBO_IDAM_URL"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("never-shown-secret"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / ".ferrovale" / "token"));
}

}  // namespace
