// The built-in client's settings come from the deployment: the environment first, then the
// settings file beside the program.

#include "services/appconfig/idam_conf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "devserver/testsupport/scoped_env.h"

namespace services::appconfig {
namespace {

namespace fs = std::filesystem;

// Each test starts with both settings unset, so values from the surrounding shell cannot decide a
// result, and with a folder of its own. The process id and the test name in the folder's name keep
// tests running in parallel processes apart.
class IdamConfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {kIdamURLSetting, kIdamClientSecretSetting}) {
            env_.Set(name, std::nullopt);
        }
        dir_ = fs::temp_directory_path() /
               ("idam-conf-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }
    std::string WriteSettings(const std::string& text) {
        fs::path file = dir_ / kIdamSettingsFileName;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the code under test opens it.
        std::ofstream(file) << text;
        return file.string();
    }
    // Nothing creates this file, so a configuration built from it can take its values only from
    // the environment.
    std::string NoFile() const { return (dir_ / "absent.conf").string(); }

    cubbo::testsupport::ScopedEnv env_;
    fs::path dir_;
};

TEST_F(IdamConfTest, TheEnvironmentGivesAddressAndSecret) {
    struct Case {
        std::string address, authURL, tokenURL;
    };
    const Case cases[] = {
        {"idam.example.com", "https://idam.example.com/idam/authorize/v3",
         "https://idam.example.com/idam/token/v4"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/idam/authorize/v3",
         "http://127.0.0.1:8080/idam/token/v4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        env_.Set(kIdamURLSetting, c.address);
        // Environment values are neither trimmed nor split, so the spaces and colons must come
        // back exactly.
        env_.Set(kIdamClientSecretSetting, "s3cr3t with spaces:and:colons");
        auto conf = newIdamConfFrom(NoFile());
        ASSERT_TRUE(conf) << conf.error().message();
        EXPECT_EQ(conf->ClientID, "kkcdtlczt-ojhjrie-uczr-i3");
        EXPECT_EQ(conf->Endpoint.AuthURL, c.authURL);
        EXPECT_EQ(conf->Endpoint.TokenURL, c.tokenURL);
        EXPECT_EQ(conf->Endpoint.AuthStyle, cornice::idam::AuthStyleAutoDetect);
        EXPECT_EQ(conf->ClientSecret, "s3cr3t with spaces:and:colons");
    }
}

TEST_F(IdamConfTest, AMissingSettingIsNamedButNoValueIsShown) {
    // The secret is set while the address is missing, so a message that leaked configured values
    // would show it here.
    env_.Set(kIdamClientSecretSetting, "the-secret-value");
    auto noAddress = newIdamConfFrom(NoFile());
    ASSERT_FALSE(noAddress);
    EXPECT_NE(noAddress.error().message().find("CUBBO_IDAM_URL"), std::string::npos);
    EXPECT_EQ(noAddress.error().message().find("the-secret-value"), std::string::npos);

    // With the address now present, the first lookup passes and the failure has to come from the
    // secret's.
    env_.Set(kIdamClientSecretSetting, std::nullopt);
    env_.Set(kIdamURLSetting, "idam.example.com");
    auto noSecret = newIdamConfFrom(NoFile());
    ASSERT_FALSE(noSecret);
    EXPECT_NE(noSecret.error().message().find("CUBBO_IDAM_CLIENT_SECRET"), std::string::npos);
}

TEST_F(IdamConfTest, TheSettingsFileFillsInAndTheEnvironmentWins) {
    // One file covers the parser's cases: a comment, spaces around '=', a blank line, a CRLF
    // ending and a name nobody asks for. Without trimming, the secret would end in '\r' and the
    // comparison below would fail.
    std::string file = WriteSettings(
        "# installation settings\n"
        "CUBBO_IDAM_URL = idam.from-file.example\n"
        "\n"
        "CUBBO_IDAM_CLIENT_SECRET=file-secret\r\n"
        "OTHER=ignored\n");
    auto fromFile = newIdamConfFrom(file);
    ASSERT_TRUE(fromFile) << fromFile.error().message();
    EXPECT_EQ(fromFile->Endpoint.AuthURL, "https://idam.from-file.example/idam/authorize/v3");
    EXPECT_EQ(fromFile->ClientSecret, "file-secret");

    // Settings are resolved one by one: overriding the address alone must leave the secret coming
    // from the file.
    env_.Set(kIdamURLSetting, "http://127.0.0.1:9");
    auto mixed = newIdamConfFrom(file);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->Endpoint.TokenURL, "http://127.0.0.1:9/idam/token/v4");
    EXPECT_EQ(mixed->ClientSecret, "file-secret");

    env_.Set(kIdamClientSecretSetting, "env-secret");
    auto fromEnv = newIdamConfFrom(file);
    ASSERT_TRUE(fromEnv);
    EXPECT_EQ(fromEnv->ClientSecret, "env-secret");
}

TEST_F(IdamConfTest, TheProgramFolderIsFound) {
    auto dir = programDir();
    ASSERT_TRUE(dir) << dir.error().message();
#ifdef _WIN32
    const char* self = "appconfig_idam_conf_test.exe";
#else
    // The folder is proved right by finding this test's own executable in it, so the name here
    // must follow the build target's name.
    const char* self = "appconfig_idam_conf_test";
#endif
    EXPECT_TRUE(fs::exists(fs::path(*dir) / self)) << *dir;
}

}  // namespace
}  // namespace services::appconfig
