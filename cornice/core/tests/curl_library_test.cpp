// libcurl loaded on first use: what the user is told when it cannot be, and that the real one
// loads. (Whether the tool really starts without it is checked by the tool's own tests.)

#include "cornice/core/curl_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cornice::http {
namespace {

using ::testing::HasSubstr;

TEST(CurlLibrary, UnusableLibrariesAreNamedWithWhatToInstall) {
    struct Case {
        const char* fileName;
        const char* reason;
    };
    for (const Case& c : {
             Case{"libcurl-not-installed.so.4", "cannot open shared object file"},
             Case{"libc.so.6", "has no curl_global_init"},  // a library, but not libcurl
         }) {
        SCOPED_TRACE(c.fileName);
        Result<CurlLibrary> lib = LoadCurlLibrary(c.fileName);
        ASSERT_FALSE(lib);
        EXPECT_THAT(lib.error().message(), HasSubstr(c.fileName));
        EXPECT_THAT(lib.error().message(), HasSubstr(c.reason));
        EXPECT_THAT(lib.error().message(), HasSubstr("apt install libcurl4"));
    }
}

TEST(CurlLibrary, TheSystemLibraryLoadsOnceForEveryCaller) {
    Result<const CurlLibrary*> first = Curl();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_GE((*first)->version_info(CURLVERSION_NOW)->version_num, kOldestCurlVersion);
    Result<const CurlLibrary*> second = Curl();
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace cornice::http
