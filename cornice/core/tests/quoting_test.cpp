#include "cornice/core/quoting.h"

#include <gtest/gtest.h>

#include "cornice/core/utf8.h"

namespace cornice {
namespace {

TEST(DecodeRune, ValidAndInvalidSequences) {
    struct Case {
        std::string bytes;
        char32_t rune;
        std::size_t size;
    };
    // Each rejected form has its own reason: C0 AF would decode to 2F, which fits in one byte, ED
    // A0 80 to D800, and F4 90 80 80 to 110000. Size is 1 even for the longer ones, so reading
    // resumes at the very next byte.
    const Case cases[] = {
        {"a", U'a', 1},
        {"\xC3\xA9", U'\u00E9', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF0\x9F\x99\x82", U'\U0001F642', 4},
        {"\xC0\xAF", kInvalidRune, 1},          // overlong "/"
        {"\xED\xA0\x80", kInvalidRune, 1},      // surrogate
        {"\xF4\x90\x80\x80", kInvalidRune, 1},  // beyond U+10FFFF
        {"\xE2\x82", kInvalidRune, 1},          // truncated
        {"\x80", kInvalidRune, 1},              // continuation byte first
        {"\xC3\x28", kInvalidRune, 1},          // continuation missing
    };
    for (const Case& c : cases) {
        // No case expects 0, so a decoder that left size unset would fail.
        std::size_t size = 0;
        EXPECT_EQ(DecodeRune(c.bytes, 0, size), c.rune) << Quoted(c.bytes);
        EXPECT_EQ(size, c.size) << Quoted(c.bytes);
    }
}

TEST(Quoted, EscapesWhatCannotBePrinted) {
    // The explicit length 3 keeps the leading NUL, at which a string built from the bare literal
    // would end.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"\xC2\xA0\xE2\x80\xA8\xEF\xBB\xBF", R"("\u00a0\u2028\ufeff")"},
        {"\xF3\xB0\x80\x80", R"("\U000f0000")"},
        {"bad\xff\xC3", R"("bad\xff\xc3")"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(Quoted(in), want) << want;
}

TEST(AppendJSONString, BothStyles) {
    struct Case {
        std::string in;
        std::string standard;  // HTML escaped, \b and \f named
        std::string log;       // HTML as it is, \b and \f as \u escapes
    };
    const Case cases[] = {
        {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
        {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
        {"\b\f", R"("\b\f")", R"("\u0008\u000c")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
        {"<a&b>", R"("\u003ca\u0026b\u003e")", R"("<a&b>")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")", R"("\u2028\u2029")"},
        {"caf\xC3\xA9\x7f", "\"caf\xC3\xA9\x7f\"", "\"caf\xC3\xA9\x7f\""},
        {"x\xff\xE2\x82", R"("x\ufffd\ufffd\ufffd")", R"("x\ufffd\ufffd\ufffd")"},
    };
    for (const Case& c : cases) {
        std::string standard, log;
        AppendJSONString(standard, c.in);
        AppendJSONString(log, c.in, {.escapeHTML = false, .namedBackspaceAndFormFeed = false});
        EXPECT_EQ(standard, c.standard) << Quoted(c.in);
        EXPECT_EQ(log, c.log) << Quoted(c.in);
    }
}

}  // namespace
}  // namespace cornice
