/*
 * Feeds broken JSON to the nlohmann parser and compares what cornice::JSONErrorText makes of the
 * exception with exact texts. Most inputs carry a marker string, so a message that echoed them
 * would show it. The other test takes an exception from a failed type conversion instead of from
 * parsing.
 */
#include "cornice/core/json_error.h"

#include <gtest/gtest.h>

namespace {

std::string errorOf(const std::string& input) {
    try {
        auto parsed = nlohmann::json::parse(input);
        (void)parsed;
    } catch (const nlohmann::json::exception& e) {
        return cornice::JSONErrorText(e);
    }
    // Reached only when the input parses. Every expected text is non-empty, so the comparison then
    // fails.
    return "";
}

TEST(JSONErrorText, SaysWhatAndWhereButNeverQuotesTheInput) {
    const std::string secret = "SECRET-TOKEN-c9f1e2d3";
    struct Case {
        std::string input, text;
    };
    // Positions count from 1: 17 bytes of prefix and 21 of marker put the missing quote at 39, one
    // past the end. The last input contains "; expected" itself, imitating the parser's hint in
    // the case before it.
    const std::vector<Case> cases = {
        {R"({"access_token":")" + secret,
         "syntax error while parsing value - invalid string: missing closing quote at byte 39"},
        {"{\"a\":" + secret, "syntax error while parsing value - invalid literal at byte 6"},
        {R"({"a":")" + secret + "\n\"}",
         "syntax error while parsing value - invalid string: control character U+000A (LF) must "
         "be escaped to \\u000A or \\n at byte 28"},
        {"",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or "
         "a literal at byte 1"},
        {R"({"a":1} ; expected ")" + secret,
         "syntax error while parsing value - invalid literal at byte 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string text = errorOf(c.input);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find("SECRET"), std::string::npos);
    }
}

TEST(JSONErrorText, OtherErrorsKeepTheirMessageWithoutTheExceptionName) {
    try {
        (void)nlohmann::json(1).get<std::string>();
        FAIL();
    } catch (const nlohmann::json::exception& e) {
        EXPECT_EQ(cornice::JSONErrorText(e), "type must be string, but is number");
    }
}

}  // namespace
