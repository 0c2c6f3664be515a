/*
 * Tests UserHomeDir with the home variable set and with it removed; the second case must give an
 * error on Windows but a folder on POSIX.
 */
#include "cornice/platform/home_folder.h"

#include <gtest/gtest.h>

#include "devserver/testsupport/scoped_env.h"

namespace cornice::platform {
namespace {

#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
// Compared with the whole message, so a change of wording in UserHomeDir has to be made here too.
constexpr const char* kUndefined = "%userprofile% is not defined";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

TEST(UserHomeDir, IsTheVariableOfTheUsersHome) {
    cubbo::testsupport::ScopedEnv env;
    // Non-ASCII survives on Windows, whose narrow environment is not UTF-8.
    env.Set(kHomeVariable, "/home/zoë");
    auto home = UserHomeDir();
    ASSERT_TRUE(home) << home.error().message();
    EXPECT_EQ(*home, "/home/zoë");
}

#ifdef _WIN32
TEST(UserHomeDir, NoProfileIsAnError) {
    cubbo::testsupport::ScopedEnv env;
    env.Set(kHomeVariable, std::nullopt);
    auto home = UserHomeDir();
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().message(), kUndefined);
}
#else
TEST(UserHomeDir, NoHomeFallsBackToTheUserDatabase) {
    cubbo::testsupport::ScopedEnv env;
    env.Set(kHomeVariable, std::nullopt);
    auto home = UserHomeDir();
    ASSERT_TRUE(home) << home.error().message();
    // The folder depends on the account that runs the test, so only its presence can be checked.
    EXPECT_FALSE(home->empty());
}
#endif

}  // namespace
}  // namespace cornice::platform
