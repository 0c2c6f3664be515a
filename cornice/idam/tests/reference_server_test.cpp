// Tokens, authorised clients and service tokens against the identity service of the reference
// server (devserver/), started on a loopback port by the test.

#include <gtest/gtest.h>

#include <string>

#include "cornice/idam/identity.h"
#include "cornice/idam/service_token.h"
#include "cornice/idam/token.h"
#include "devserver/testsupport/dev_server.h"

namespace cornice::idam {
namespace {

using cubbo::testsupport::DevServer;
using cubbo::testsupport::DevServerOptions;

// The request carries no Authorization header. A test either adds one by hand or sends the request
// through a client that supplies the token, so the same query serves both the refused and the
// accepted case.
http::Request TypenameQuery(const DevServer& server) {
    http::Request req;
    req.method = "POST";
    req.url = server.url() + "/query";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = R"({"query":"{ __typename }"})";
    return req;
}

TEST(ReferenceServer, IdentityOfAnIssuedToken) {
    auto server = DevServer::Start();
    auto record = DecodeTokenJSON(server->TokenJson());
    ASSERT_TRUE(record) << record.error().message();
    auto id = record->UnsafeIdentity();
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_FALSE(id->UserID.empty());
    EXPECT_EQ(id->ClientID, "kkcdtlczt-ojhjrie-uczr-i3");
    EXPECT_EQ(id->Scopes, std::vector<std::string>{"openid"});
    EXPECT_EQ(id->String(), "Identity (user_id=" + id->UserID + ")");
}

TEST(ReferenceServer, ExpiredTokenIsRefreshedAndAccepted) {
    DevServerOptions options;
    options.rejectBasic = true;  // the refresh must fall back to credentials in the body
    options.extraArgs = {"--rotate-refresh"};
    auto server = DevServer::Start(options);
    // The negative argument yields a record whose access token has already run out, so the test
    // needs no waiting.
    auto record = DecodeTokenJSON(server->TokenJson(-60));
    ASSERT_TRUE(record) << record.error().message();

    // The stored access token alone is refused.
    http::Request stale = TypenameQuery(*server);
    stale.headers.emplace_back("Authorization", "Bearer " + record->AccessToken);
    // A plain client sends the stored token as it is, so the 401 shows that the server really
    // refuses it. Without this step, the 200s below could come from a token that was still good.
    auto refused = http::NewCurlHttpClient()->Do(stale);
    ASSERT_TRUE(refused) << refused.error().message();
    EXPECT_EQ(refused->status, 401);

    auto client = record->Client(contextfill::Context::Background());
    // The first round can only succeed with a fresh token, because the stored one was just
    // refused. The second shows that the same client goes on working after its refresh.
    for (int i = 0; i < 2; ++i) {
        auto res = client->Do(TypenameQuery(*server));
        ASSERT_TRUE(res) << res.error().message();
        EXPECT_EQ(res->status, 200) << res->body;
        // A GraphQL server may report errors with status 200, so the body must also hold the
        // queried field.
        EXPECT_NE(res->body.find("__typename"), std::string::npos) << res->body;
    }
}

TEST(ReferenceServer, ServiceTokenExchangesItsPermanentCode) {
    DevServerOptions options;
    options.extraArgs = {"--pac", "service code"};
    auto server = DevServer::Start(options);
    auto record = DecodeTokenJSON(server->TokenJson());
    ASSERT_TRUE(record) << record.error().message();

    // The client credentials and URLs come from the issued record, while the permanent code must
    // equal the one given to the server through --pac.
    ServiceToken st;
    st.Type = "service";
    st.ClientID = record->ClientID;
    st.ClientSecret = record->ClientSecret;
    st.PAC = PermanentAuthorizationCode("service code");
    st.AuthURL = record->AuthURL;
    st.TokenURL = record->TokenURL;

    auto token = st.Token();
    ASSERT_TRUE(token) << token.error().message();
    auto id = UnsafeIdentityFromJWS(token->AccessToken);
    ASSERT_TRUE(id) << id.error().message();
    // The user is the service account, so the token stems from the exchanged code and not from the
    // user's record.
    EXPECT_EQ(id->UserID, "service-account");

    auto res = st.Client(contextfill::Context::Background())->Do(TypenameQuery(*server));
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 200) << res->body;

    ServiceToken wrong;
    wrong.ClientID = record->ClientID;
    wrong.ClientSecret = record->ClientSecret;
    wrong.PAC = PermanentAuthorizationCode("wrong code");
    wrong.TokenURL = record->TokenURL;
    auto failed = wrong.Token();
    ASSERT_FALSE(failed);
    // With position 0, rfind can match only at the very start, so this is a prefix test: it gives
    // 0 on a match and npos otherwise. Text after the error code is left unchecked.
    EXPECT_EQ(failed.error().message().rfind("oauth2: \"invalid_grant\"", 0), 0u)
        << failed.error().message();
}

}  // namespace
}  // namespace cornice::idam
