#include "cmds/cubbo-daemon/open_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "devserver/testsupport/dev_server.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;

// Only a real folder reaches the desktop: what took its place (a link, a file) or nothing at
// all is refused without running the launcher.
TEST(OpenFolderTest, OnlyARealFolderIsHandedToTheDesktop) {
    const fs::path dir = cubbo::testsupport::MakeTempDir("open-folder-");
    fs::create_directory(dir / "Anvil");
    fs::create_directory_symlink(dir / "Anvil", dir / "Link");
    std::ofstream(dir / "Note.desktop") << "[Desktop Entry]\n";

    struct Case {
        const char* name;
        bool wantLaunched;
    };
    const Case cases[] = {
        {"Anvil", true}, {"Link", false}, {"Note.desktop", false}, {"Gone", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> launched;
        const std::string path = (dir / c.name).string();
        auto opened = OpenFolder(path, [&](const std::string& target) {
            launched.push_back(target);
            return cornice::Ok();
        });
        EXPECT_EQ(opened.has_value(), c.wantLaunched);
        EXPECT_EQ(launched,
                  c.wantLaunched ? std::vector<std::string>{path} : std::vector<std::string>{});
    }
    cubbo::testsupport::RemoveAll(dir.string());
}

}  // namespace
}  // namespace cubbo_daemon
