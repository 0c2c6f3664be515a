/*
 * Tests MakeDirs on real folders: missing parents, folders that exist already, and a plain file in
 * the way.
 */
#include "cornice/platform/make_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cornice/platform/tests/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cornice::platform {
namespace {

namespace fs = std::filesystem;

TEST(MakeDirs, CreatesMissingParentsAndAcceptsAnExistingFolder) {
    TempFolder dir;
    // Three levels are missing at once, and the names carry a space and non-ASCII letters.
    const std::string nested = dir.Join("ä/b c/ß");
    ASSERT_TRUE(MakeDirs(nested));
    EXPECT_TRUE(fs::is_directory(PathFromUTF8(nested)));
    // Asking again for a folder that is there must succeed, not report that it exists.
    EXPECT_TRUE(MakeDirs(nested));
    EXPECT_TRUE(MakeDirs(dir.path()));
#ifndef _WIN32
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat(dir.Join("ä").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
#endif
}

TEST(MakeDirs, AFileInTheWayFails) {
    TempFolder dir;
    const std::string file = dir.Write("file", "x");
    // The file is once the last part of the path and once a parent of it.
    for (const std::string& path : {file, dir.Join("file/below")}) {
        SCOPED_TRACE(path);
        auto made = MakeDirs(path);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message().rfind("mkdir ", 0), 0u) << made.error().message();
    }
}

}  // namespace
}  // namespace cornice::platform
