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

// Each test: the Qt application, a fresh key, and a private runtime folder as XDG_RUNTIME_DIR.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::TestApp();
        env_.Set("XDG_RUNTIME_DIR", runtime_.path());
    }

    RuntimeFolder runtime_;
    ScopedEnv env_;
    const QString key_ = newKey();
};

// Runs the event loop until count is at least want (at most 10 s).
void processUntil(const int& count, int want) {
    QElapsedTimer timer;
    timer.start();
    while (count < want && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

TEST_F(SingleInstanceTest, SecondStartAsksTheFirstToShowItsWindow) {
    SingleInstance first(key_);
    ASSERT_TRUE(first.TryBecomePrimary());
    int shows = 0;
    QObject::connect(&first, &SingleInstance::ShowRequested, [&] { ++shows; });

    SingleInstance second(key_);
    EXPECT_FALSE(second.TryBecomePrimary());
    processUntil(shows, 1);
    EXPECT_EQ(shows, 1);
}

TEST_F(SingleInstanceTest, LockIsFreeAgainWhenTheFirstIsGone) {
    {
        SingleInstance first(key_);
        ASSERT_TRUE(first.TryBecomePrimary());
    }
    SingleInstance next(key_);
    EXPECT_TRUE(next.TryBecomePrimary());
}

TEST_F(SingleInstanceTest, LockAndSocketLieTogetherInTheUsersPrivateFolder) {
    SingleInstance first(key_);
    ASSERT_TRUE(first.TryBecomePrimary());
    const fs::path socket = first.socketPath().toStdString();
    EXPECT_EQ(socket.parent_path(), fs::path(runtime_.path()));
    EXPECT_TRUE(fs::is_socket(socket));
    EXPECT_TRUE(fs::exists(socket.parent_path() / (key_.toStdString() + ".lock")));
    // Nothing in the shared temporary folder that another user could take over.
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / key_.toStdString()));
}

TEST_F(SingleInstanceTest, AStartFromAnotherLoginDoesNotTakeOverTheRunningDaemon) {
    RuntimeFolder otherLogin;
    SingleInstance first(key_);
    ASSERT_TRUE(first.TryBecomePrimary());
    int shows = 0;
    QObject::connect(&first, &SingleInstance::ShowRequested, [&] { ++shows; });

    // A login whose runtime folder is another one starts a daemon too.
    env_.Set("XDG_RUNTIME_DIR", otherLogin.path());
    SingleInstance other(key_);
    EXPECT_TRUE(other.TryBecomePrimary());
    int otherShows = 0;
    QObject::connect(&other, &SingleInstance::ShowRequested, [&] { ++otherShows; });

    // A later start in the first login still reaches the first daemon.
    env_.Set("XDG_RUNTIME_DIR", runtime_.path());
    SingleInstance again(key_);
    EXPECT_FALSE(again.TryBecomePrimary());
    processUntil(shows, 1);
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(otherShows, 0);
}

TEST_F(SingleInstanceTest, ARuntimeFolderOthersCanEnterIsNotUsed) {
    RuntimeFolder open(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec);
    env_.Set("XDG_RUNTIME_DIR", open.path());
    SingleInstance instance(key_);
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
