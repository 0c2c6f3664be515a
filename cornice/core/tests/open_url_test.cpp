// OpenURL starts the platform launcher found on PATH. These tests put a small launcher script
// named like the real one first on PATH, so they check what the real process receives.

#include "cornice/core/open_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

#ifdef __APPLE__
constexpr const char* kLauncher = "open";
#else
constexpr const char* kLauncher = "xdg-open";
#endif

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class OpenURLTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("open-url-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        const char* path = std::getenv("PATH");
        oldPath_ = path ? path : "";
        setenv("PATH", (dir_ / "bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        fs::remove_all(dir_);
    }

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
    std::string oldPath_;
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
        EXPECT_EQ(readFile(dir_ / "argc"), "1\n");
        EXPECT_EQ(readFile(dir_ / "arg1"), url);
        EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    }
}

TEST_F(OpenURLTest, NonZeroExitIsAnError) {
    installLauncher(3);
    auto r = cornice::OpenURL("http://127.0.0.1:1/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "exit status 3");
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
    EXPECT_EQ(readFile(dir_ / "mark"), "done");
}

}  // namespace
