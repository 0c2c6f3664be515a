/*
 * Fixes the JSON form of a `Token` record: the exact bytes written, what the reader accepts, and
 * what it refuses. `KnownToken` supplies a record full of characters that need escaping, and other
 * tests change single fields of it. Round trips go through `EncodeTokenJSON` and then
 * `DecodeTokenJSON` and compare whole records. Since these records hold credentials, the tests
 * also check that error messages do not repeat the input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cornice/idam/token.h"

namespace cornice::idam {
namespace {

constexpr std::int64_t k20230921T120507Z = 1695297907;

Token KnownToken() {
    Token t;
    t.Type = "token";
    t.ClientID = "kkcdtlczt-ojhjrie-uczr-i3";
    t.AuthURL = "https://id.example/idam/authorize/v3?a=1&b=<2>";
    t.TokenURL = "https://id.example/idam/token/v4";
    t.AccessToken = "eyJ.a.b";
    t.TokenType = "Bearer";
    t.RefreshToken = "";
    t.Expiry = Time{k20230921T120507Z, 123456700, 7200};
    // Holds a quote, a backslash, U+2028, U+2029, a newline and a control byte. The literal is
    // split after \xa9 because a hex escape takes as many hex digits as follow, and the next
    // letter, e, is one.
    t.ClientSecret =
        "s\"e\\c\xe2\x80\xa8r\xe2\x80\xa9"
        "e\nt\x01";
    return t;
}

TEST(TokenJSON, ExactBytesOfAKnownRecord) {
    auto json = EncodeTokenJSON(KnownToken());
    ASSERT_TRUE(json) << json.error().message();
    EXPECT_EQ(*json,
              R"({"type":"token","client_id":"kkcdtlczt-ojhjrie-uczr-i3",)"
              R"("auth_url":"https://id.example/idam/authorize/v3?a=1\u0026b=\u003c2\u003e",)"
              R"("token_url":"https://id.example/idam/token/v4","access_token":"eyJ.a.b",)"
              R"("token_type":"Bearer","refresh_token":"",)"
              R"("expiry":"2023-09-21T14:05:07.1234567+02:00",)"
              R"("client_secret":"s\"e\\c\u2028r\u2029e\nt\u0001"})");
}

TEST(TokenJSON, EmptyRecordHasEveryKeyAndTheZeroTime) {
    auto json = EncodeTokenJSON(Token{});
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, R"({"type":"","client_id":"","auth_url":"","token_url":"","access_token":"",)"
                     R"("token_type":"","refresh_token":"","expiry":"0001-01-01T00:00:00Z",)"
                     R"("client_secret":""})");
    // The zero time is written as a real date in year 1, so reading it back must yield the zero
    // `Time` again and not merely some early date.
    auto back = DecodeTokenJSON(*json);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->Expiry.IsZero());
    EXPECT_EQ(*back, Token{});
}

TEST(TokenJSON, RoundTripKeepsInstantOffsetAndNanoseconds) {
    std::vector<Time> expiries = {
        {k20230921T120507Z, 123456789, -12600},
        {k20230921T120507Z, 1, 19800},
        {k20230921T120507Z, 0, 0},
        Time{},
    };
    for (const Time& expiry : expiries) {
        SCOPED_TRACE(expiry.offsetSeconds);
        Token t = KnownToken();
        t.Expiry = expiry;
        auto json = EncodeTokenJSON(t);
        ASSERT_TRUE(json);
        auto back = DecodeTokenJSON(*json);
        ASSERT_TRUE(back) << back.error().message();
        // Record equality includes the offset of the expiry, so rewriting it in UTC would fail
        // even though the instant is unchanged.
        EXPECT_EQ(*back, t);
    }
}

TEST(TokenJSON, InvalidUTF8IsWrittenAsReplacementCharacter) {
    Token t;
    t.AccessToken =
        "a\xff"
        "b\xc3";
    auto json = EncodeTokenJSON(t);
    ASSERT_TRUE(json);
    EXPECT_NE(json->find(R"("access_token":"a\ufffdb\ufffd")"), std::string::npos) << *json;
}

TEST(TokenJSON, ReadsKeysInAnyLetterCaseAndIgnoresTheRest) {
    // Only letter case is forgiven: "TokenType" lacks the underscore, so it counts as an unknown
    // key and the field stays empty. Unknown keys may hold nested values, which have to be skipped
    // whole.
    auto t = DecodeTokenJSON(
        R"({"TYPE":"token","Client_ID":"c","AUTH_URL":"a","token_URL":"u",)"
        R"("Access_Token":"at","TokenType":"ignored","refresh_token":null,"extra":{"x":[1,2]},)"
        R"("EXPIRY":"2023-09-21T12:05:07.5z","CLIENT_SECRET":"s"})");
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->Type, "token");
    EXPECT_EQ(t->ClientID, "c");
    EXPECT_EQ(t->AuthURL, "a");
    EXPECT_EQ(t->TokenURL, "u");
    EXPECT_EQ(t->AccessToken, "at");
    EXPECT_EQ(t->TokenType, "");
    EXPECT_EQ(t->RefreshToken, "");
    EXPECT_TRUE(t->Expiry.Equal(Time{k20230921T120507Z, 500000000, 0}));
    EXPECT_EQ(t->ClientSecret, "s");
}

TEST(TokenJSON, MissingKeysAndNullsLeaveFieldsEmpty) {
    auto t = DecodeTokenJSON(
        " {\"access_token\":\"at\",\n \"expiry\":null, \"token_type\":\"\\u003cb\\u003e\"} ");
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->AccessToken, "at");
    EXPECT_EQ(t->TokenType, "<b>");
    EXPECT_TRUE(t->Expiry.IsZero());
    EXPECT_EQ(t->RefreshToken, "");
    EXPECT_EQ(t->ClientSecret, "");
}

TEST(TokenJSON, BadInputFails) {
    // The inputs cover a top level that is not an object (null included), text that ends early,
    // values of the wrong kind, an unusable expiry, and anything but white space after the closing
    // brace.
    for (const char* input :
         {"", " ", "[]", "[{\"access_token\":\"a\"}]", "null", "\"token\"", "42", "{",
          "{\"access_token\":\"a\"", "{\"access_token\":5}", "{\"refresh_token\":true}",
          "{\"Client_Secret\":{}}", "{\"expiry\":\"yesterday\"}", "{\"expiry\":1695297907}",
          "{\"expiry\":\"2023-09-21T12:05:07\"}", "{} {}", "{\"type\":\"a\"} x"}) {
        SCOPED_TRACE(input);
        auto t = DecodeTokenJSON(input);
        ASSERT_FALSE(t);
        EXPECT_FALSE(t.error().message().empty());
    }
}

TEST(TokenJSON, ATokenFileCutAnywhereFailsWithoutQuotingIt) {
    Token t = KnownToken();
    t.AccessToken = "SECRET-access-token-3f9b";
    t.RefreshToken = "SECRET-refresh-token-77aa";
    t.ClientSecret = "SECRET-client-secret";
    auto json = EncodeTokenJSON(t);
    ASSERT_TRUE(json);
    // Tries each proper prefix, from the empty string to the text without its final brace. All of
    // them are incomplete objects, so none may decode to a partly filled record.
    for (std::size_t cut = 0; cut < json->size(); ++cut) {
        SCOPED_TRACE(cut);
        auto decoded = DecodeTokenJSON(json->substr(0, cut));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message().find("SECRET"), std::string::npos)
            << decoded.error().message();
    }
    // A value of the wrong kind where the expiry belongs.
    auto wrongExpiry = DecodeTokenJSON(R"({"expiry":"SECRET-access-token-3f9b"})");
    ASSERT_FALSE(wrongExpiry);
    // The byte number counts within the expiry string, not the whole JSON text. It is 0 because
    // the year fails on its first character and the position has not moved.
    EXPECT_EQ(wrongExpiry.error().message(), "parsing time: not an RFC 3339 date at byte 0");
}

TEST(TokenJSON, ExpiryOutsideWritableYearsFailsTheEncoding) {
    Token t = KnownToken();
    t.Expiry = Time{253402297200 + 3600, 0, 0};  // 10000-01-01T00:00:00Z
    auto json = EncodeTokenJSON(t);
    ASSERT_FALSE(json);
    // Searches for the text instead of comparing it whole, so the encoder may add its own words
    // around the formatting error.
    EXPECT_NE(json.error().message().find("year outside of range [0,9999]"), std::string::npos);
}

}  // namespace
}  // namespace cornice::idam
