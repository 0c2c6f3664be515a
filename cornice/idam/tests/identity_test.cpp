#include "cornice/idam/identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cornice/idam/token.h"

namespace cornice::idam {
namespace {

std::string Base64URL(std::string_view in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : in) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 63];
        }
    }
    if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
    return out;
}

const std::string kHeader = R"({"alg":"RS256","typ":"JWT","kid":"k1"})";

std::string Compact(const std::string& payload, const std::string& header = kHeader) {
    return Base64URL(header) + "." + Base64URL(payload) + "." + Base64URL("not a real signature");
}

TEST(Identity, ReadsTheClaimsOfACompactToken) {
    auto id = UnsafeIdentityFromJWS(Compact(
        R"({"user_id":"u1","client_id":"kkcdtlczt-ojhjrie-uczr-i3","Scopes":["openid","assets"],)"
        R"("exp":1,"iss":"someone","scopes":["ignored"]})"));
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(id->UserID, "u1");
    EXPECT_EQ(id->ClientID, "kkcdtlczt-ojhjrie-uczr-i3");
    EXPECT_EQ(id->Scopes, (std::vector<std::string>{"openid", "assets"}));
    EXPECT_EQ(id->String(), "Identity (user_id=u1)");
}

TEST(Identity, ClaimNamesMatchExactly) {
    auto id =
        UnsafeIdentityFromJWS(Compact(R"({"User_ID":"x","CLIENT_ID":"y","scopes":["openid"]})"));
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(*id, Identity{});
    EXPECT_EQ(id->String(), "Identity (user_id=)");
}

TEST(Identity, WhiteSpaceIsRemovedAndTokenMethodUsesTheAccessToken) {
    std::string jws = Compact(R"({"user_id":"u2"})");
    jws.insert(5, " \n\t");
    Token t;
    t.AccessToken = jws;
    auto id = t.UnsafeIdentity();
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(id->UserID, "u2");
}

TEST(Identity, ReadsTheJSONSerialisations) {
    const std::string payload = Base64URL(R"({"user_id":"u3","Scopes":[]})");
    const std::string protectedHeader = Base64URL(kHeader);
    const std::vector<std::string> forms = {
        // flattened
        R"({"payload":")" + payload + R"(","protected":")" + protectedHeader +
            R"(","header":{"kid":"k"},"signature":"c2ln"})",
        // general
        R"({"payload":")" + payload + R"(","signatures":[{"protected":")" + protectedHeader +
            R"(","signature":"c2ln"},{"header":{"alg":"none"},"signature":""}]})",
        // white space anywhere
        " {\"payload\" : \"" + payload + "\",\n \"protected\":\"" + protectedHeader +
            "\", \"signature\":\"c2ln\"}\n",
    };
    for (const auto& jws : forms) {
        SCOPED_TRACE(jws);
        auto id = UnsafeIdentityFromJWS(jws);
        ASSERT_TRUE(id) << id.error().message();
        EXPECT_EQ(id->UserID, "u3");
        EXPECT_TRUE(id->Scopes.empty());
    }
}

TEST(Identity, MalformedTokensFail) {
    const std::string good = Base64URL(R"({"user_id":"u"})");
    const std::vector<std::string> cases = {
        "",
        "opaque-access-token",
        Base64URL(kHeader) + "." + good,
        Base64URL(kHeader) + "." + good + ".c2ln.extra",
        Base64URL("not json") + "." + good + ".c2ln",
        Base64URL(kHeader) + "." + Base64URL("not json") + ".c2ln",
        Base64URL(kHeader) + "." + good + "=.c2ln",  // padding
        Base64URL(kHeader) + "." + good + ".c2l+",   // not base64url
        Base64URL(kHeader) + "." + Base64URL(R"(["u"])") + ".c2ln",
        Compact(R"({"user_id":42})"),
        Compact(R"({"client_id":{"a":1}})"),
        Compact(R"({"Scopes":"openid"})"),
        Compact(R"({"Scopes":[1]})"),
        R"({"payload":")" + good + R"("})",  // no signature
        R"({"payload":")" + good + R"(","protected":"bm90IGpzb24","signature":""})",
        R"({"protected":")" + Base64URL(kHeader) + R"(","signature":""})",  // no payload
        "{not json",
    };
    for (const auto& jws : cases) {
        SCOPED_TRACE(jws);
        auto id = UnsafeIdentityFromJWS(jws);
        ASSERT_FALSE(id);
        EXPECT_FALSE(id.error().message().empty());
    }
}

TEST(Identity, ErrorsNameThePlaceNeverTheToken) {
    // Payloads and serialisations cut anywhere: the error says where, and quotes none of it.
    const std::string payload = R"({"user_id":"SECRET-user","client_id":"SECRET-client"})";
    const std::string json =
        R"({"payload":")" + Base64URL(payload) + R"(","signature":"SECRET-signature"})";
    for (std::size_t cut = 1; cut < payload.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto id = UnsafeIdentityFromJWS(Compact(payload.substr(0, cut)));
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().message().find("SECRET"), std::string::npos) << id.error().message();
    }
    for (std::size_t cut = 1; cut < json.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto id = UnsafeIdentityFromJWS(json.substr(0, cut));
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().message().find("SECRET"), std::string::npos) << id.error().message();
    }
}

}  // namespace
}  // namespace cornice::idam
