#include "cornice/platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "cornice/platform/tests/temp_folder.h"
#include "cornice/platform/utf8_path.h"

namespace cornice::platform {
namespace {

TEST(FileLock, HeldUntilItsObjectGoes) {
    TempFolder dir;
    const std::string path = dir.Join("lock");

    auto first = FileLock::TryLock(path);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(std::filesystem::is_regular_file(PathFromUTF8(path)));

    // Moved, the lock stays held; another open of the file, in this process too, is refused.
    std::optional<FileLock> held(std::move(*first));
    auto second = FileLock::TryLock(path);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(kLockHeldTag)) << second.error().message();

    held.reset();
    auto third = FileLock::TryLock(path);
    EXPECT_TRUE(third) << third.error().message();
}

// A link put where the lock file belongs is refused, whether it leads to a file or nowhere:
// neither the file nor a new one at the link's target is opened.
TEST(FileLock, LinkInPlaceOfTheFileIsNotFollowed) {
    TempFolder dir;
    const std::string existing = dir.Write("existing", "keep");
    const std::string missing = dir.Join("missing");
    for (const std::string& target : {existing, missing}) {
        SCOPED_TRACE(target);
        const std::string link = dir.Join("lock");
        std::filesystem::remove(PathFromUTF8(link));
        std::error_code ec;
        std::filesystem::create_symlink(PathFromUTF8(target), PathFromUTF8(link), ec);
        if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

        auto lock = FileLock::TryLock(link);
        ASSERT_FALSE(lock);
        EXPECT_FALSE(lock.error().Is(kLockHeldTag));
        EXPECT_NE(lock.error().message().find("link"), std::string::npos) << lock.error().message();
        EXPECT_TRUE(std::filesystem::is_symlink(PathFromUTF8(link)));
        EXPECT_FALSE(std::filesystem::exists(PathFromUTF8(missing)));
        // The file the link leads to can still be locked by itself: nothing holds it.
        if (target == existing) {
            EXPECT_TRUE(FileLock::TryLock(existing));
        }
    }
}

}  // namespace
}  // namespace cornice::platform
