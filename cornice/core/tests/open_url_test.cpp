// OpenURL starts the platform launcher. On POSIX it is found on PATH: these tests put a small
// launcher script named like the real one first on PATH, so they check what the real process
// receives. On Windows it is the system folder's rundll32, which a test cannot replace: the
// arguments' way into a real process is tested with RunProgram (cornice/platform).

#include "cornice/core/open_url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "devserver/testsupport/file_text.h"
#include "devserver/testsupport/scoped_env.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef __APPLE__
constexpr const char* kLauncher = "open";
#else
constexpr const char* kLauncher = "xdg-open";
#endif

class OpenURLTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("open-url-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        env_.Set("PATH", (dir_ / "bin").string());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A launcher that records its argument count and its arguments (one per line, NUL-free),
    // then exits with exitCode.
    void installLauncher(int exitCode) {
        fs::path script = dir_ / "bin" / kLauncher;
        std::ofstream out(script);
        out << "#!/bin/sh\n"
            << "printf '%s\\n' \"$#\" > '" << (dir_ / "argc").string() << "'\n"
            << "printf '%s' \"$1\" > '" << (dir_ / "arg1").string() << "'\n"
            << "exit " << exitCode << "\n";
        out.close();
        fs::permissions(script, fs::perms::owner_all);
    }

    fs::path dir_;
    cubbo::testsupport::ScopedEnv env_;
};

TEST_F(OpenURLTest, PassesTheURLAsOneArgumentWithoutAShell) {
    installLauncher(0);
    const std::string urls[] = {
        "http://127.0.0.1:1/a?b=c&d=e",
        "http://x/ a b\t\"q\" 'r'",
        "http://x/;touch " + (dir_ / "pwned").string() + ";$(touch " + (dir_ / "pwned").string() +
            ")`touch " + (dir_ / "pwned").string() + "`",
        "--help",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        auto r = cornice::OpenURL(url);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(cubbo::testsupport::ReadFileText(dir_ / "argc"), "1\n");
        EXPECT_EQ(cubbo::testsupport::ReadFileText(dir_ / "arg1"), url);
        EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    }
}

TEST_F(OpenURLTest, NonZeroExitIsAnError) {
    installLauncher(3);
    auto r = cornice::OpenURL("http://127.0.0.1:1/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string(kLauncher) + ": exit status 3");
}

TEST_F(OpenURLTest, MissingLauncherIsAnError) {
    auto r = cornice::OpenURL("http://127.0.0.1:1/");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(kLauncher), std::string::npos) << r.error().message();
}

TEST_F(OpenURLTest, WaitsForTheLauncherToFinish) {
    // The launcher writes its mark only after a pause; OpenURL must not return before.
    fs::path script = dir_ / "bin" / kLauncher;
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "/bin/sleep 0.3\n"
        << "printf done > '" << (dir_ / "mark").string() << "'\n";
    out.close();
    fs::permissions(script, fs::perms::owner_all);

    auto r = cornice::OpenURL("http://127.0.0.1:1/");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(cubbo::testsupport::ReadFileText(dir_ / "mark"), "done");
}

#ifdef _WIN32
TEST(URLLauncher, IsRundll32OfTheSystemFolderByItsFullPath) {
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    ASSERT_GT(n, 0u);
    auto launcher = cornice::URLLauncher();
    ASSERT_TRUE(launcher) << launcher.error().message();
    EXPECT_EQ(fs::path(*launcher), fs::path(std::wstring(folder, n)) / L"rundll32.exe");
    EXPECT_TRUE(fs::is_regular_file(fs::path(*launcher)));
}
#endif

}  // namespace

namespace {

TEST(FileURL, EncodesEveryByteThatAnOpenerWouldDecode) {
    struct Case {
        std::string path, url;
    };
    const std::vector<Case> cases = {
        {"/home/u/assets/Chair", "file:///home/u/assets/Chair"},
        {"/a/%2E%2E%2FDownloads%2Fnotes.txt", "file:///a/%252E%252E%252FDownloads%252Fnotes.txt"},
        {"/a/x#y?z=1&w", "file:///a/x%23y%3Fz%3D1%26w"},
        {"/a/two words+plus", "file:///a/two%20words%2Bplus"},
        {"/a/Stühle ✓", "file:///a/St%C3%BChle%20%E2%9C%93"},
        {"/a/line\nbreak;semi:colon@at", "file:///a/line%0Abreak%3Bsemi%3Acolon%40at"},
        {"/a/-._~", "file:///a/-._~"},
        {"C:\\Users\\u\\A b", "file:///C:/Users/u/A%20b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(cornice::FileURL(c.path), c.url);
    }
}

}  // namespace
