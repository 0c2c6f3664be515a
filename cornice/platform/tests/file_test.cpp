/*
 * Tests File against real files in a temporary folder: reading in pieces until a count of 0,
 * seeking from all three origins, and the tag and message of a failed open.
 */
#include "cornice/platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cornice/platform/system_error.h"
#include "cornice/platform/tests/temp_folder.h"

namespace cornice::platform {
namespace {

TEST(File, ReadsAndSeeksBinaryContent) {
    TempFolder dir;
    // Line ends and a byte 26 (end of file to Windows' text mode) must pass unchanged.
    const std::string content = std::string("a\r\nb\nc\x1a") + std::string(10000, 'z') + "end";
    const std::string path = dir.Write("データ.bin", content);

    auto file = File::OpenForReading(path);
    ASSERT_TRUE(file) << file.error().message();
    std::string back;
    // Deliberately no divisor of the length: the content has 7 + 10000 + 3 = 10010 bytes, so even
    // full reads end with a partial one of 686.
    char buffer[777];
    for (;;) {
        auto n = file->Read(buffer, sizeof buffer);
        ASSERT_TRUE(n) << n.error().message();
        if (*n == 0) break;
        back.append(buffer, *n);
    }
    EXPECT_EQ(back, content);

    // Three bytes before the end is offset 10007, where "end" starts.
    auto end = file->Seek(-3, File::Whence::End);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, static_cast<std::int64_t>(content.size()) - 3);
    auto n = file->Read(buffer, sizeof buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buffer, *n), "end");
    // Offset 1, then 2 further, gives 3: past "a\r\n" and at the "b".
    EXPECT_EQ(*file->Seek(1, File::Whence::Start), 1);
    EXPECT_EQ(*file->Seek(2, File::Whence::Current), 3);
    ASSERT_EQ(*file->Read(buffer, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "b\n");
}

TEST(File, MissingFileIsTaggedNotFound) {
    TempFolder dir;
    // The second path lacks its folder too, which Windows reports with a different code than a
    // missing file.
    for (const std::string& path : {dir.Join("none"), dir.Join("no-folder/none")}) {
        SCOPED_TRACE(path);
        auto file = File::OpenForReading(path);
        ASSERT_FALSE(file);
        EXPECT_TRUE(file.error().Is(kNotFoundTag));
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(file.error().message().rfind("open " + path + ": ", 0), 0u)
            << file.error().message();
    }
}

}  // namespace
}  // namespace cornice::platform
