#include "cornice/platform/owner_only_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cornice/platform/file.h"
#include "cornice/platform/tests/owner_only_check.h"
#include "cornice/platform/tests/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cornice::platform {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(PathFromUTF8(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int entriesIn(const std::string& folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(PathFromUTF8(folder))) ++n;
    return n;
}

TEST(OwnerOnlyFile, NewAndReplacedFilesAreForTheOwnerAlone) {
    TempFolder dir;
#ifndef _WIN32
    mode_t old = ::umask(0);  // even with a permissive mask
#endif
    const std::string path = dir.Join("tökén");
    ASSERT_TRUE(ReplaceWithOwnerOnlyFile(path, "first\r\n"));
    EXPECT_EQ(readAll(path), "first\r\n");
    EXPECT_TRUE(IsOwnerOnly(path));

    // A file readable by all is replaced by a private one, even while a reader holds it open
    // for a moment (Windows refuses to replace an open file, so the rename is retried).
    dir.Write("open", "old content readable by all");
    const std::string open = dir.Join("open");
    ASSERT_FALSE(IsOwnerOnly(open));
    auto reader = File::OpenForReading(open);
    ASSERT_TRUE(reader) << reader.error().message();
    std::thread closer([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader = Error("closed");
    });
    auto replaced = ReplaceWithOwnerOnlyFile(open, "second");
    closer.join();
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_EQ(readAll(open), "second");
    EXPECT_TRUE(IsOwnerOnly(open));
    EXPECT_EQ(entriesIn(dir.path()), 2);
#ifndef _WIN32
    ::umask(old);
#endif
}

TEST(OwnerOnlyFile, AFailedWriteLeavesNoTemporaryFile) {
    TempFolder dir;
    // The target is a folder: the rename fails after the temporary file was written.
    ASSERT_TRUE(fs::create_directory(PathFromUTF8(dir.Join("folder"))));
    auto r = ReplaceWithOwnerOnlyFile(dir.Join("folder"), "data");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("rename ", 0), 0u) << r.error().message();
    EXPECT_EQ(entriesIn(dir.path()), 1);

    auto missing = ReplaceWithOwnerOnlyFile(dir.Join("no-folder/file"), "data");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message().rfind("open ", 0), 0u) << missing.error().message();
}

}  // namespace
}  // namespace cornice::platform
