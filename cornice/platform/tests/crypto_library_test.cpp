// libcrypto loaded on first use: what the user is told when it cannot be, and that the real one
// loads. (Whether the tool really starts without it is checked by the tool's own tests.)

#include "cornice/platform/crypto_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cornice::platform {
namespace {

using ::testing::HasSubstr;

TEST(CryptoLibrary, UnusableLibrariesAreNamedWithWhatToInstall) {
    struct Case {
        const char* fileName;
        const char* reason;
    };
    for (const Case& c : {
             Case{"libcrypto-not-installed.so.3", "cannot open shared object file"},
             Case{"libc.so.6", "has no OpenSSL_version_num"},  // a library, but not libcrypto
         }) {
        SCOPED_TRACE(c.fileName);
        Result<CryptoLibrary> lib = LoadCryptoLibrary(c.fileName);
        ASSERT_FALSE(lib);
        EXPECT_THAT(lib.error().message(), HasSubstr(c.fileName));
        EXPECT_THAT(lib.error().message(), HasSubstr(c.reason));
        EXPECT_THAT(lib.error().message(), HasSubstr("apt install libssl3"));
    }
}

TEST(CryptoLibrary, TheSystemLibraryLoadsOnceForEveryCaller) {
    Result<const CryptoLibrary*> first = Crypto();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_GE((*first)->version_num(), kOldestOpenSslVersion);
    Result<const CryptoLibrary*> second = Crypto();
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace cornice::platform
