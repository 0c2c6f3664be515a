#include "cmds/cubbo-daemon/asset_list_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <filesystem>

#include "cmds/cubbo-daemon/tests/qt_test_app.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;

TEST(AssetListModelTest, RowTextMarksOutdatedEntries) {
    struct Case {
        const char* base;
        const char* remote;
        const char* want;
    };
    const Case cases[] = {
        {"", "", "Oak Chair"},                 // newly listed, never checked
        {"r2", "r2", "Oak Chair"},             // at the server's latest revision
        {"r1", "r2", "Oak Chair (Outdated)"},  // the server has a newer revision
        {"", "r1", "Oak Chair (Outdated)"},    // never switched, server has one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + "/" + c.remote);
        LocalAsset asset{"Oak Chair", "/x/Oak Chair", c.base, c.remote};
        EXPECT_EQ(AssetListModel::RowText(asset), QString::fromUtf8(c.want));
    }
}

}  // namespace
}  // namespace cubbo_daemon
