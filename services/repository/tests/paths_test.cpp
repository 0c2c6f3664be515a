/*
 * Checks path helpers that work on the text of a path: each test feeds in strings and compares the
 * string, flag or error that comes back, without creating a file. Joining, relative and absolute
 * paths are expected in the same shortened form that CleanPath gives. JoinPath resolves ".."
 * wherever it leads, while JoinInside fails unless the result lies strictly below the folder.
 * Tables use forward slashes, which P turns into the platform's form, and Windows volumes have a
 * test of their own.
 */
#include "services/repository/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/repository/tests/native_path.h"

namespace services::repository {
namespace {

std::string P(std::string_view posix) {
    return testing::NativePath(posix);
}

TEST(Paths, CleanPath) {
    // A ".." cancels the name before it. In "a/../.." the first one removes "a" and the second
    // finds nothing left to remove, so ".." remains; directly under "/" it is dropped, as the root
    // has no parent. Only an element that is exactly "." or ".." is special, so "..a" and "..."
    // stay ordinary names.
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
        EXPECT_EQ(CleanPath(P(in)), P(want));
    }
}

TEST(Paths, JoinPathSkipsEmptyElementsAndCleans) {
    EXPECT_EQ(JoinPath({P("/w/Logo"), ".cubbo-cli", "content"}), P("/w/Logo/.cubbo-cli/content"));
    EXPECT_EQ(JoinPath({P("/w/Logo"), "", "x"}), P("/w/Logo/x"));
    // With nothing to join the result stays empty, unlike CleanPath(""), which gives ".".
    EXPECT_EQ(JoinPath({"", ""}), "");
    EXPECT_EQ(JoinPath({P("/root"), "/etc/passwd"}), P("/root/etc/passwd"));
    // The ".." is resolved across the join, so the result leaves /root; JoinInside refuses such a
    // name.
    EXPECT_EQ(JoinPath({P("/root"), "../x"}), P("/x"));
    EXPECT_EQ(JoinPath({"rel", "a/"}), P("rel/a"));
}

TEST(Paths, RelPath) {
    struct Case {
        std::string base, target, want;
        bool fails = false;
    };
    // Two of the failing pairs mix a rooted path with a relative one. The third, "../a" to "b",
    // would need the name of the current folder, which the two strings do not hold.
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
        cornice::Result<std::string> r = RelPath(P(c.base), P(c.target));
        if (c.fails) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(),
                      "Rel: can't make " + P(c.target) + " relative to " + P(c.base));
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, P(c.want));
        }
    }
}

TEST(Paths, BaseNameAndDirName) {
    EXPECT_EQ(BaseName(P("/w/Logo")), "Logo");
    EXPECT_EQ(BaseName(P("/w/Logo//")), "Logo");
    EXPECT_EQ(BaseName(P("/")), std::string(1, kSeparator));
    EXPECT_EQ(BaseName(""), ".");
    EXPECT_EQ(BaseName("Logo"), "Logo");
    EXPECT_EQ(DirName(P("/w/Logo/x")), P("/w/Logo"));
    EXPECT_EQ(DirName("x"), ".");
    EXPECT_EQ(DirName(P("/x")), P("/"));
}

TEST(Paths, AbsPathUsesTheCurrentFolder) {
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(*AbsPath("a/../b"), JoinPath({cwd, "b"}));
    EXPECT_EQ(*AbsPath(P("/x/./y/")), P("/x/y"));
}

TEST(Paths, JoinInsideRefusesNamesLeadingOut) {
    struct Case {
        std::string folder, name;
        bool inside;
    };
    // "x/.." resolves to the folder itself and is refused like "" and ".". The last name resolves
    // to "rel2/x", which starts with the letters of "rel" but lies beside it, so comparing bare
    // prefixes would wrongly accept it.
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
        cornice::Result<std::string> r = JoinInside(P(c.folder), c.name);
        EXPECT_EQ(bool(r), c.inside);
        if (!r) {
            EXPECT_NE(r.error().message().find("leads outside"), std::string::npos);
        }
    }
    // Read by the system only up to each NUL, this is "../../x".
    cornice::Result<std::string> nul = JoinInside(P("/r/artifacts"), std::string("..\0/..\0/x", 9));
    // The explicit length 9 matters: a plain literal would end at the first NUL and leave just
    // "..", which is refused for another reason.
    ASSERT_FALSE(nul);
    EXPECT_NE(nul.error().message().find("NUL character"), std::string::npos);
}

TEST(Paths, CheckSingleElement) {
    for (const char* ok : {"Icons", "a.b", "..x", "with space"}) {
        EXPECT_TRUE(CheckSingleElement(ok)) << ok;
    }
    for (const char* bad : {"", ".", "..", "a/b", "/abs", "../x", "x/"}) {
        EXPECT_FALSE(CheckSingleElement(bad)) << bad;
    }
    EXPECT_FALSE(CheckSingleElement(std::string("..\0", 3)));
    EXPECT_FALSE(CheckSingleElement(std::string("Icons\0x", 7)));
}

#ifdef _WIN32
// Drive letters and shares: a rooted path without a drive is not absolute, and no name from
// outside may carry a drive into a join.
TEST(Paths, WindowsVolumes) {
    EXPECT_EQ(VolumeNameLength("C:\\w"), 2u);
    // Two backslashes, "host", one backslash and "share" make 2 + 4 + 1 + 5 = 12.
    EXPECT_EQ(VolumeNameLength("\\\\host\\share\\x"), 12u);
    EXPECT_TRUE(IsAbsPath("C:\\w"));
    EXPECT_TRUE(IsAbsPath("c:/w"));
    EXPECT_FALSE(IsAbsPath("\\w"));
    // Windows reads this as "w" in the current folder of drive C, so it depends on the process.
    EXPECT_FALSE(IsAbsPath("C:w"));
    EXPECT_EQ(CleanPath("C:/w/../x/"), "C:\\x");
    EXPECT_EQ(CleanPath("C:\\.."), "C:\\");
    EXPECT_EQ(DirName("C:\\x"), "C:\\");
    EXPECT_EQ(DirName("\\\\host\\share\\x"), "\\\\host\\share\\");
    EXPECT_EQ(*RelPath("C:\\w", "c:\\W\\a"), "a");  // drive and names compare without case
    // No chain of ".." leads from one drive to another.
    EXPECT_FALSE(RelPath("C:\\w", "D:\\w\\a"));
    EXPECT_FALSE(JoinInside("C:\\r", "..\\x"));
    EXPECT_FALSE(CheckSingleElement("C:"));
    EXPECT_FALSE(CheckSingleElement("a\\b"));
}
#endif

}  // namespace
}  // namespace services::repository
