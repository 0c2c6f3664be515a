#include "cmds/cubbo-daemon/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUuid>
#include <filesystem>

#include "cmds/cubbo-daemon/tests/qt_test_app.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/scoped_env.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;
using cubbo::testsupport::ScopedEnv;

// A fresh runtime folder, as a desktop login has, with the given permission bits.
class RuntimeFolder {
  public:
    explicit RuntimeFolder(fs::perms perms = fs::perms::owner_all)
        : path_(cubbo::testsupport::MakeTempDir("cubbo-runtime-")) {
        fs::permissions(path_, perms, fs::perm_options::replace);
    }
    ~RuntimeFolder() { cubbo::testsupport::RemoveAll(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

QString newKey() {
    return QStringLiteral("cubbo-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Runs the event loop until count is at least want (at most 10 s).
void processUntil(const int& count, int want) {
    QElapsedTimer timer;
    timer.start();
    while (count < want && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

TEST(SingleInstanceTest, SecondStartAsksTheFirstToShowItsWindow) {
    testing::TestApp();
    RuntimeFolder runtime;
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", runtime.path());
    const QString key = newKey();
    SingleInstance first(key);
    ASSERT_TRUE(first.TryBecomePrimary());
    int shows = 0;
    QObject::connect(&first, &SingleInstance::ShowRequested, [&] { ++shows; });

    SingleInstance second(key);
    EXPECT_FALSE(second.TryBecomePrimary());
    processUntil(shows, 1);
    EXPECT_EQ(shows, 1);
}

TEST(SingleInstanceTest, LockIsFreeAgainWhenTheFirstIsGone) {
    testing::TestApp();
    RuntimeFolder runtime;
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", runtime.path());
    const QString key = newKey();
    {
        SingleInstance first(key);
        ASSERT_TRUE(first.TryBecomePrimary());
    }
    SingleInstance next(key);
    EXPECT_TRUE(next.TryBecomePrimary());
}

TEST(SingleInstanceTest, LockAndSocketLieTogetherInTheUsersPrivateFolder) {
    testing::TestApp();
    RuntimeFolder runtime;
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", runtime.path());
    const QString key = newKey();
    SingleInstance first(key);
    ASSERT_TRUE(first.TryBecomePrimary());
    const fs::path socket = first.socketPath().toStdString();
    EXPECT_EQ(socket.parent_path(), fs::path(runtime.path()));
    EXPECT_TRUE(fs::is_socket(socket));
    EXPECT_TRUE(fs::exists(socket.parent_path() / (key.toStdString() + ".lock")));
    // Nothing in the shared temporary folder that another user could take over.
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / key.toStdString()));
}

TEST(SingleInstanceTest, AStartFromAnotherLoginDoesNotTakeOverTheRunningDaemon) {
    testing::TestApp();
    RuntimeFolder firstLogin, otherLogin;
    ScopedEnv env;
    const QString key = newKey();
    env.Set("XDG_RUNTIME_DIR", firstLogin.path());
    SingleInstance first(key);
    ASSERT_TRUE(first.TryBecomePrimary());
    int shows = 0;
    QObject::connect(&first, &SingleInstance::ShowRequested, [&] { ++shows; });

    // A login whose runtime folder is another one starts a daemon too.
    env.Set("XDG_RUNTIME_DIR", otherLogin.path());
    SingleInstance other(key);
    EXPECT_TRUE(other.TryBecomePrimary());
    int otherShows = 0;
    QObject::connect(&other, &SingleInstance::ShowRequested, [&] { ++otherShows; });

    // A later start in the first login still reaches the first daemon.
    env.Set("XDG_RUNTIME_DIR", firstLogin.path());
    SingleInstance again(key);
    EXPECT_FALSE(again.TryBecomePrimary());
    processUntil(shows, 1);
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(otherShows, 0);
}

TEST(SingleInstanceTest, ARuntimeFolderOthersCanEnterIsNotUsed) {
    testing::TestApp();
    RuntimeFolder open(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec);
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", open.path());
    SingleInstance instance(newKey());
    ASSERT_TRUE(instance.TryBecomePrimary());
    const fs::path folder = fs::path(instance.socketPath().toStdString()).parent_path();
    EXPECT_NE(folder, fs::path(open.path()));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
}  // namespace cubbo_daemon
