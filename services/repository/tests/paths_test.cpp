#include "services/repository/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace services::repository {
namespace {

TEST(Paths, CleanPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"abc", "abc"},
        {"abc/", "abc"},
        {"a//b", "a/b"},
        {"a/./b", "a/b"},
        {"a/b/..", "a"},
        {"a/../..", ".."},
        {"/..", "/"},
        {"/../a", "/a"},
        {"../../a", "../../a"},
        {"a/../b/../c", "c"},
        {"/w/Logo/", "/w/Logo"},
        {"abc/./../def", "def"},
        {"..a/b", "..a/b"},
        {".../x", ".../x"},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(CleanPath(in), want);
    }
}

TEST(Paths, JoinPathSkipsEmptyElementsAndCleans) {
    EXPECT_EQ(JoinPath({"/w/Logo", ".cubbo-cli", "content"}), "/w/Logo/.cubbo-cli/content");
    EXPECT_EQ(JoinPath({"/w/Logo", "", "x"}), "/w/Logo/x");
    EXPECT_EQ(JoinPath({"", ""}), "");
    EXPECT_EQ(JoinPath({"/root", "/etc/passwd"}), "/root/etc/passwd");
    EXPECT_EQ(JoinPath({"/root", "../x"}), "/x");
    EXPECT_EQ(JoinPath({"rel", "a/"}), "rel/a");
}

TEST(Paths, RelPath) {
    struct Case {
        std::string base, target, want;
        bool fails = false;
    };
    const Case cases[] = {
        {"/w/Logo", "/w/Logo/a/b", "a/b"},
        {"/w/Logo", "/w/Logo", "."},
        {"/w/Logo/", "/w/Logo", "."},
        {"/w/Logo", "/w/Other/x", "../Other/x"},
        {"/w/Logo", "/", "../.."},
        {"/", "/a", "a"},
        {"a/b", "a/c", "../c"},
        {".", "a", "a"},
        {"/w", "w", "", true},
        {"w", "/w", "", true},
        {"../a", "b", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " -> " + c.target);
        cornice::Result<std::string> r = RelPath(c.base, c.target);
        if (c.fails) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(),
                      "Rel: can't make " + c.target + " relative to " + c.base);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.want);
        }
    }
}

TEST(Paths, BaseNameAndDirName) {
    EXPECT_EQ(BaseName("/w/Logo"), "Logo");
    EXPECT_EQ(BaseName("/w/Logo//"), "Logo");
    EXPECT_EQ(BaseName("/"), "/");
    EXPECT_EQ(BaseName(""), ".");
    EXPECT_EQ(BaseName("Logo"), "Logo");
    EXPECT_EQ(DirName("/w/Logo/x"), "/w/Logo");
    EXPECT_EQ(DirName("x"), ".");
    EXPECT_EQ(DirName("/x"), "/");
}

TEST(Paths, AbsPathUsesTheCurrentFolder) {
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(*AbsPath("a/../b"), JoinPath({cwd, "b"}));
    EXPECT_EQ(*AbsPath("/x/./y/"), "/x/y");
}

TEST(Paths, JoinInsideRefusesNamesLeadingOut) {
    struct Case {
        std::string folder, name;
        bool inside;
    };
    const Case cases[] = {
        {"/r/content", "abc", true},
        {"/r/content", "a/b", true},
        {"/r/content", "/abs", true},  // joined, never taken as absolute
        {"/r/content", "../repo_data", false},
        {"/r/content", "a/../../x", false},
        {"/r/content", "..", false},
        {"/r/content", ".", false},
        {"/r/content", "", false},
        {"/r/content", "x/..", false},
        {"/", "etc", true},
        {"rel", "../rel2/x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " + " + c.name);
        cornice::Result<std::string> r = JoinInside(c.folder, c.name);
        EXPECT_EQ(bool(r), c.inside);
        if (!r) {
            EXPECT_NE(r.error().message().find("leads outside"), std::string::npos);
        }
    }
}

TEST(Paths, CheckSingleElement) {
    for (const char* ok : {"Icons", "a.b", "..x", "with space"}) {
        EXPECT_TRUE(CheckSingleElement(ok)) << ok;
    }
    for (const char* bad : {"", ".", "..", "a/b", "/abs", "../x", "x/"}) {
        EXPECT_FALSE(CheckSingleElement(bad)) << bad;
    }
}

}  // namespace
}  // namespace services::repository
