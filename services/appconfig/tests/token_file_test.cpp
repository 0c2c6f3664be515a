/*
 * Runs the token reader and writer against real files in a temporary home folder. The fixture
 * points the home variable at that folder before each test, so the path lookup, the folder
 * creation and the file access under test all land there. Tests either write through
 * WriteTokenToConfig or plant raw bytes with WriteRaw, then read back and compare the record, the
 * error text or the folder's contents. Failures are provoked with a folder or plain file in the
 * wrong place, an expiry that cannot be encoded and a file size limit.
 */
#include "services/appconfig/token_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "cornice/platform/tests/owner_only_check.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/scoped_env.h"
#include "services/appconfig/config_folder.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace services::appconfig {
namespace {

namespace fs = std::filesystem;
using cornice::idam::Time;
using cornice::idam::Token;

#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

// Points the home folder at a fresh temporary folder for the length of a test.
class TokenFileTest : public ::testing::Test {
  protected:
    // The mask belongs to the whole process, so it is fixed here and put back in TearDown. Under
    // 022 a folder requested with 0777 comes out as 0755, which is the mode the folder tests
    // expect whatever mask the developer's shell has.
    void SetUp() override {
        home_ = cubbo::testsupport::MakeTempDir("token-file-test-");
        env_.Set(kHomeVariable, home_.string());
#ifndef _WIN32
        oldMask_ = ::umask(022);
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        ::umask(oldMask_);
#endif
        std::error_code ec;
        // Entries can only be removed from a folder its owner may write and search, so those
        // rights are added first. Both calls take an error code, so a failed cleanup does not
        // throw out of TearDown.
        fs::permissions(home_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(home_, ec);
    }

    // Spelled out here instead of asked of ConfigRootDir, so that ConfigPaths compares two
    // independent answers.
    fs::path ConfigDir() const { return home_ / ".ferrovale"; }
    fs::path TokenPath() const { return ConfigDir() / "token"; }

    static Token SampleToken() {
        Token t;
        t.Type = "token";
        t.ClientID = "kkcdtlczt-ojhjrie-uczr-i3";
        t.AuthURL = "https://id.example/idam/authorize/v3";
        t.TokenURL = "https://id.example/idam/token/v4";
        // The characters <, & and > are there for the escaping check in
        // WrittenTokenReadsBackEqualAndIsPrivate.
        t.AccessToken = "access<&>";
        t.TokenType = "Bearer";
        t.RefreshToken = "refresh";
        // 1695297907 seconds is 2023-09-21 12:05:07 UTC. The other two values are not zero, so the
        // round trip has more than whole seconds to preserve.
        t.Expiry = Time{1695297907, 123456789, -12600};
        t.ClientSecret = "secret";
        return t;
    }

    // Bypasses the writer under test, so it has to create the folder itself. The stream is a
    // temporary that closes at the end of its statement, so the bytes are in the file before the
    // test goes on.
    void WriteRaw(const std::string& content) {
        fs::create_directories(ConfigDir());
        std::ofstream(TokenPath(), std::ios::binary) << content;
    }

    fs::path home_;
    cubbo::testsupport::ScopedEnv env_;
#ifndef _WIN32
    mode_t oldMask_ = 0;
#endif
};

#ifndef _WIN32
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Masking with 07777 drops the file type bits and keeps the permissions with setuid, setgid
    // and sticky. If stat fails, the zeroed struct yields 0, which matches no expected mode.
    return st.st_mode & 07777;
}
#endif

TEST_F(TokenFileTest, FirstReadCreatesTheFolderAndAsksForALogin) {
    // Must hold first, or the check below would not prove that the read itself made the folder.
    ASSERT_FALSE(fs::exists(ConfigDir()));
    auto token = ReadTokenFromConfig();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), "no token found, you need to login first");
    EXPECT_TRUE(token.error().Is(kNoTokenTag));
    ASSERT_TRUE(fs::is_directory(ConfigDir()));
#ifndef _WIN32
    EXPECT_EQ(ModeOf(ConfigDir()), 0755u);
#endif
}

TEST_F(TokenFileTest, ConfigPaths) {
    auto root = ConfigRootDir();
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_EQ(*root, ConfigDir().string());
    auto file = ConfigFilePath("token");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, TokenPath().string());
}

TEST_F(TokenFileTest, MissingParentsAreCreated) {
    // Neither "a" nor "a/b" exists yet, so two levels have to be made above the configuration
    // folder.
    fs::path nested = home_ / "a" / "b";
    env_.Set(kHomeVariable, nested.string());
    auto root = ConfigRootDir();
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_TRUE(fs::is_directory(nested / ".ferrovale"));
#ifndef _WIN32
    EXPECT_EQ(ModeOf(home_ / "a"), 0755u);
#endif
}

TEST_F(TokenFileTest, WrittenTokenReadsBackEqualAndIsPrivate) {
#ifndef _WIN32
    ::umask(0);  // even with a permissive mask
#endif
    const Token token = SampleToken();
    ASSERT_TRUE(WriteTokenToConfig(token));
    EXPECT_TRUE(cornice::platform::IsOwnerOnly(TokenPath().string()));
    auto back = ReadTokenFromConfig();
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, token);

    std::ifstream in(TokenPath(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.front(), '{');
    EXPECT_EQ(content.back(), '}');
    // Looks at the raw bytes because the comparison above would also pass with unescaped
    // characters: the decoder returns the same string for both forms.
    EXPECT_NE(content.find(R"("access_token":"access\u003c\u0026\u003e")"), std::string::npos);
}

TEST_F(TokenFileTest, RewriteReplacesAnOpenFileAndLeavesNoTemporaryFiles) {
    WriteRaw("old content readable by all");
    // Starts from a file others can read, to show that the new file does not take over the mode of
    // the one it replaces.
    fs::permissions(TokenPath(), fs::perms(0644));
    ASSERT_FALSE(cornice::platform::IsOwnerOnly(TokenPath().string()));
    Token token = SampleToken();
    ASSERT_TRUE(WriteTokenToConfig(token));
    token.AccessToken = "second";
    ASSERT_TRUE(WriteTokenToConfig(token));
    EXPECT_TRUE(cornice::platform::IsOwnerOnly(TokenPath().string()));
    auto back = ReadTokenFromConfig();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->AccessToken, "second");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(ConfigDir())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(TokenFileTest, FileWrittenByAnotherProgramIsRead) {
    // Keys match regardless of case, the unknown key "x" is ignored, and the absent refresh token
    // reads as an empty string.
    WriteRaw(R"({"Access_Token":"a","TOKEN_URL":"u","expiry":"2023-09-21T12:05:07Z","x":1})");
    auto token = ReadTokenFromConfig();
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->AccessToken, "a");
    EXPECT_EQ(token->TokenURL, "u");
    EXPECT_EQ(token->RefreshToken, "");
}

// A damaged file is named, with the decoder's reason and what to do.
TEST_F(TokenFileTest, UndecodableFileFailsNamingTheFileAndTheDecoderError) {
    // In order: an empty file, valid JSON that is not an object, text that is not JSON, a record
    // cut off after a key, and a value of the wrong type.
    for (const char* content : {"", "[]", "x", "{\"access_token\":", "{\"access_token\":1}"}) {
        SCOPED_TRACE(content);
        WriteRaw(content);
        auto token = ReadTokenFromConfig();
        ASSERT_FALSE(token);
        // A damaged file must stay distinguishable from a missing one, which alone carries this
        // tag.
        EXPECT_FALSE(token.error().Is(kNoTokenTag));
        EXPECT_EQ(token.error().message(),
                  "the sign-in record " + *ConfigFilePath("token") + " is damaged (" +
                      cornice::idam::DecodeTokenJSON(content).error().message() +
                      "): sign in again to replace it");
    }
}

TEST_F(TokenFileTest, UnreadableFileIsAReadError) {
    // A folder where the file should be: it opens, but reading it fails (for root as well).
    fs::create_directories(TokenPath());
    auto token = ReadTokenFromConfig();
    ASSERT_FALSE(token);
    EXPECT_FALSE(token.error().Is(kNoTokenTag));
    EXPECT_NE(token.error().message().find(TokenPath().string()), std::string::npos);
}

TEST_F(TokenFileTest, FolderThatCannotBeCreatedStopsReadAndWrite) {
    // The home folder is a plain file.
    fs::path file = home_ / "plain";
    std::ofstream(file) << "x";
    // A folder cannot be created below a plain file, so looking up the configuration folder fails
    // before any token file is opened.
    env_.Set(kHomeVariable, file.string());
    auto root = ConfigRootDir();
    ASSERT_FALSE(root);
    auto read = ReadTokenFromConfig();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), root.error().message());
    auto written = WriteTokenToConfig(SampleToken());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), root.error().message());
}

TEST_F(TokenFileTest, UnwritableTokenIsNotWrittenAndKeepsTheOldFile) {
    ASSERT_TRUE(WriteTokenToConfig(SampleToken()));
    Token bad = SampleToken();
    // 253402297200 is 9999-12-31 23:00:00 UTC, and the extra hour reaches the first second of a
    // five-digit year. The encoder refuses it, and since encoding comes before any file access,
    // the stored record stays as it was.
    bad.Expiry = Time{253402297200 + 3600, 0, 0};  // year 10000
    auto written = WriteTokenToConfig(bad);
    ASSERT_FALSE(written);
    auto back = ReadTokenFromConfig();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, SampleToken());
}

// A file size limit is how a test makes a write fail half-way on POSIX; Windows has no limit a
// program can set on itself, so this one is not built there.
#ifndef _WIN32
TEST_F(TokenFileTest, FailedWriteKeepsThePreviousToken) {
    ASSERT_TRUE(WriteTokenToConfig(SampleToken()));
    // A file size limit makes the write of a larger record fail half-way (EFBIG), for root too.
    Token larger = SampleToken();
    // 65536 characters in one field go well past the 4096-byte limit set below.
    larger.AccessToken = std::string(64 * 1024, 'x');
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns
    // an error that the writer can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered; the hard limit keeps its old value, so the process may raise
    // the soft one again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = WriteTokenToConfig(larger);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // Checked only after the limit and the handler are restored, because a failing ASSERT returns
    // at once and would leave later tests under the limit.
    ASSERT_FALSE(written);
    auto back = ReadTokenFromConfig();
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, SampleToken());
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(ConfigDir())) ++entries;
    EXPECT_EQ(entries, 1);  // the half-written temporary file is gone
}
#endif

TEST_F(TokenFileTest, ReaderNeverSeesAPartialFile) {
    Token a = SampleToken();
    Token b = SampleToken();
    b.AccessToken = std::string(64 * 1024, 'b');  // a record large enough to need many writes
    ASSERT_TRUE(WriteTokenToConfig(a));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Even rounds write the large record and odd rounds the small one, so each write changes
        // the file's size and the last one (i = 39) leaves the small record.
        for (int i = 0; i < 40; ++i) {
            auto written = WriteTokenToConfig(i % 2 ? a : b);
            EXPECT_TRUE(written) << written.error().message();
            if (!written) break;
        }
        done = true;  // also after a failure, or the reader below would never stop
    });
    int reads = 0;
    // The body runs before the condition is tested, so at least one read is attempted even if the
    // writer has already finished.
    do {
        auto t = ReadTokenFromConfig();
        EXPECT_TRUE(t) << t.error().message();
        // Leaves the loop rather than the function: returning with the thread still joinable would
        // terminate the program.
        if (!t) break;  // the writer is joined below
        EXPECT_TRUE(t->AccessToken == a.AccessToken || t->AccessToken == b.AccessToken);
        ++reads;
    } while (!done);
    writer.join();
    EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace services::appconfig
