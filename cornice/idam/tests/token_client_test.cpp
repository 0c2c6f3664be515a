/*
 * Drives the HTTP client made from a `Token` record against a loopback server and checks which
 * requests reach it. `Servers` plays both the token endpoint and the protected resource, so a test
 * can count refreshes and see which `Authorization` value the resource received. The usual path
 * is: build a record with a chosen expiry, make a client, call `Do`, then read the recorded
 * requests. Handlers run on the server's threads, so state they share with a test is atomic and is
 * declared before `Servers`, which makes it outlive the server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cornice/idam/oauth2.h"
#include "cornice/idam/tests/token_endpoint.h"
#include "cornice/idam/token.h"

namespace cornice::idam {
namespace {

using testing::AnswerJSON;
using testing::LoopbackEndpoint;
using testing::RecordedRequest;

constexpr char kTokenPath[] = "/idam/token/v4";

// One loopback server for both roles: the token endpoint at kTokenPath (answered by the
// test's handler) and a resource at any other path, which answers "ok".
struct Servers {
    // The handler is captured by value, so the copy lives as long as the endpoint that calls it.
    // Any path other than the token path succeeds, so a failing `Do` points to the token step and
    // not to the resource.
    explicit Servers(LoopbackEndpoint::Handler tokenHandler)
        : endpoint([tokenHandler](const RecordedRequest& r, httplib::Response& res) {
              if (r.path == kTokenPath) {
                  tokenHandler(r, res);
              } else {
                  res.set_content("ok", "text/plain");
              }
          }) {}

    std::vector<RecordedRequest> TokenRequests() const { return Filter(true); }
    std::vector<RecordedRequest> ResourceRequests() const { return Filter(false); }

    // Both URLs point at this loopback server, and the token URL uses the same constant as the
    // routing above. If the two differed, refreshes would be answered "ok" as resource requests
    // and counted as such.
    Token RecordWith(std::string accessToken, Time expiry, std::string refreshToken) const {
        Token t;
        t.Type = "token";
        t.ClientID = "cid";
        t.ClientSecret = "secret";
        t.AuthURL = endpoint.URL("/idam/authorize/v3");
        t.TokenURL = endpoint.URL(kTokenPath);
        t.AccessToken = std::move(accessToken);
        t.TokenType = "Bearer";
        t.RefreshToken = std::move(refreshToken);
        t.Expiry = expiry;
        return t;
    }

    http::Request Get() const {
        http::Request r;
        r.url = endpoint.URL("/query");
        return r;
    }

    // Public so that a test can also look at the unfiltered list and show that nothing at all was
    // sent.
    LoopbackEndpoint endpoint;

  private:
    std::vector<RecordedRequest> Filter(bool token) const {
        std::vector<RecordedRequest> out;
        for (auto& r : endpoint.Requests()) {
            // Comparing two booleans lets one loop serve both roles: with `token` true it keeps
            // requests to the token path, with false it keeps the others. Arrival order is
            // preserved, which the tests rely on when they index the result.
            if ((r.path == kTokenPath) == token) out.push_back(r);
        }
        return out;
    }
};

// A negative count gives a time already past, which is how the tests make an expired token.
Time SecondsFromNow(int seconds) {
    return Time::Now().Add(std::chrono::seconds(seconds));
}

TEST(TokenClient, AuthorizationHeaderTypeWord) {
    Servers servers(
        [](const RecordedRequest&, httplib::Response& res) { AnswerJSON(res, 500, "{}"); });
    // The known words are matched without regard to case and sent in one fixed spelling, so
    // "BEARER" goes out as Bearer and "mac" as MAC. An empty type means Bearer, and an unknown one
    // such as DPoP is sent as it stands.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BEARER", "Bearer at"}, {"bearer", "Bearer at"}, {"", "Bearer at"},
        {"mac", "MAC at"},       {"Basic", "Basic at"},   {"DPoP", "DPoP at"},
    };
    for (const auto& [type, header] : cases) {
        SCOPED_TRACE(type);
        Token t = servers.RecordWith("at", Time{}, "");
        t.TokenType = type;
        auto client = t.Client(contextfill::Context::Background());
        http::Request req = servers.Get();
        // The caller's own header is in lower case on purpose: header names ignore case, so the
        // token's value must win over "stale" here too.
        req.headers = {{"authorization", "stale"}, {"X-Other", "1"}};
        auto res = client->Do(req);
        ASSERT_TRUE(res) << res.error().message();
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "ok");
        EXPECT_EQ(servers.ResourceRequests().back().authorization, header);
        // The caller's request is left as it was.
        EXPECT_EQ(req.headers.size(), 2u);
        EXPECT_EQ(req.headers[0].second, "stale");
    }
    EXPECT_TRUE(servers.TokenRequests().empty());
}

TEST(TokenClient, ZeroExpiryIsNeverRefreshed) {
    Servers servers([](const RecordedRequest&, httplib::Response& res) {
        AnswerJSON(res, 200, R"({"access_token":"new"})");
    });
    // The record does hold a refresh token and the endpoint would answer "new", so seeing "old"
    // three times shows that the zero expiry alone prevents the refresh.
    auto client =
        servers.RecordWith("old", Time{}, "r0").Client(contextfill::Context::Background());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Do(servers.Get()));
    EXPECT_TRUE(servers.TokenRequests().empty());
    for (const auto& r : servers.ResourceRequests()) EXPECT_EQ(r.authorization, "Bearer old");
}

TEST(TokenClient, TokenExpiringWithinTheMarginIsRefreshedBeforeTheRequest) {
    Servers servers([](const RecordedRequest&, httplib::Response& res) {
        AnswerJSON(res, 200, R"({"access_token":"new","token_type":"bearer","expires_in":3600})");
    });
    // Five seconds ahead is not yet expired, but it lies inside the client's safety margin. The
    // new token lasts 3600 seconds, well outside it, so the second request reuses it and the count
    // stays at one.
    Token record = servers.RecordWith("old", SecondsFromNow(5), "r0");
    const Token copy = record;
    auto client = record.Client(contextfill::Context::Background());
    ASSERT_TRUE(client->Do(servers.Get()));
    ASSERT_TRUE(client->Do(servers.Get()));

    auto refreshes = servers.TokenRequests();
    ASSERT_EQ(refreshes.size(), 1u);
    // The body carries no client id or secret because the first attempt sends them in the Basic
    // header.
    EXPECT_EQ(refreshes[0].body, "grant_type=refresh_token&refresh_token=r0");
    EXPECT_EQ(refreshes[0].authorization, "Basic Y2lkOnNlY3JldA==");  // cid:secret
    for (const auto& r : servers.ResourceRequests()) EXPECT_EQ(r.authorization, "Bearer new");
    // Nothing is written back to the record.
    EXPECT_EQ(record, copy);
}

TEST(TokenClient, KeepsOrReplacesTheRefreshToken) {
    // Every answer expires at once, so each request refreshes.
    std::atomic<int> n{0};
    Servers servers([&](const RecordedRequest&, httplib::Response& res) {
        // The counter numbers the refreshes from 1, so each answer has its own access token. Only
        // the second answer brings a refresh token: requests 1 and 2 send r0, requests 3 and 4
        // send r1.
        int i = ++n;
        if (i == 2) {
            AnswerJSON(res, 200, R"({"access_token":"a2","refresh_token":"r1","expires_in":5})");
        } else {
            AnswerJSON(res, 200,
                       R"({"access_token":"a)" + std::to_string(i) + R"(","expires_in":5})");
        }
    });
    auto client = servers.RecordWith("a0", SecondsFromNow(-60), "r0")
                      .Client(contextfill::Context::Background());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(client->Do(servers.Get()));

    auto refreshes = servers.TokenRequests();
    ASSERT_EQ(refreshes.size(), 4u);
    EXPECT_EQ(refreshes[0].body, "grant_type=refresh_token&refresh_token=r0");
    EXPECT_EQ(refreshes[1].body, "grant_type=refresh_token&refresh_token=r0");  // kept
    EXPECT_EQ(refreshes[2].body, "grant_type=refresh_token&refresh_token=r1");  // replaced
    EXPECT_EQ(refreshes[3].body, "grant_type=refresh_token&refresh_token=r1");
    auto resources = servers.ResourceRequests();
    ASSERT_EQ(resources.size(), 4u);
    // The fourth refresh returned a4, and the request that triggered it must already use that
    // token.
    EXPECT_EQ(resources[3].authorization, "Bearer a4");
}

TEST(TokenClient, ExpiredWithoutRefreshTokenFailsEveryRequest) {
    Servers servers([](const RecordedRequest&, httplib::Response& res) {
        AnswerJSON(res, 200, R"({"access_token":"new"})");
    });
    auto client = servers.RecordWith("old", SecondsFromNow(-1), "")
                      .Client(contextfill::Context::Background());
    for (int i = 0; i < 2; ++i) {
        auto res = client->Do(servers.Get());
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().message(), "oauth2: token expired and refresh token is not set");
    }
    // The failure happens before any network traffic: neither the token endpoint nor the resource
    // saw a request. The stale token is not sent in the hope that it still works.
    EXPECT_TRUE(servers.endpoint.Requests().empty());
}

TEST(TokenClient, FailedRefreshFailsTheRequestAndIsTriedAgainNextTime) {
    std::atomic<bool> healthy{false};
    Servers servers([&](const RecordedRequest&, httplib::Response& res) {
        if (healthy) {
            AnswerJSON(res, 200, R"({"access_token":"new","expires_in":3600})");
        } else {
            AnswerJSON(res, 400, R"({"error":"invalid_grant","error_description":"revoked"})");
        }
    });
    auto client = servers.RecordWith("old", SecondsFromNow(-1), "r0")
                      .Client(contextfill::Context::Background());
    auto failed = client->Do(servers.Get());
    ASSERT_FALSE(failed);
    // The message is built from the `error` and `error_description` fields of the answer, each in
    // quotes.
    EXPECT_EQ(failed.error().message(), R"(oauth2: "invalid_grant" "revoked")");
    EXPECT_TRUE(servers.ResourceRequests().empty());

    // The same client is used again, so this shows that a failed refresh is not remembered and
    // that r0 is still there to be sent.
    healthy = true;
    ASSERT_TRUE(client->Do(servers.Get()));
    EXPECT_EQ(servers.ResourceRequests().back().authorization, "Bearer new");
}

TEST(TokenClient, TwoThreadsThroughOneExpiredClientCauseOneRefresh) {
    Servers servers([](const RecordedRequest&, httplib::Response& res) {
        // Slow, so that the second request arrives while the refresh is in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        AnswerJSON(res, 200, R"({"access_token":"new","expires_in":3600})");
    });
    auto client = servers.RecordWith("old", SecondsFromNow(-1), "r0")
                      .Client(contextfill::Context::Background());
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            // The lambda borrows the client, the servers and the counter by reference, which holds
            // because both threads are joined before any of them goes out of scope.
            if (client->Do(servers.Get())) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 2);
    // The request that waited must take the token fetched by the other one. Without that sharing
    // there would be two refreshes, and r0 would be sent twice.
    EXPECT_EQ(servers.TokenRequests().size(), 1u);
    auto resources = servers.ResourceRequests();
    ASSERT_EQ(resources.size(), 2u);
    for (const auto& r : resources) EXPECT_EQ(r.authorization, "Bearer new");
}

TEST(TokenClient, StyleIsRememberedForTheLifeOfTheClientOnly) {
    Servers servers([](const RecordedRequest& r, httplib::Response& res) {
        // This endpoint refuses credentials in the header and accepts them in the body, which
        // forces the client to try its second style. The answer expires within the margin, so each
        // later request refreshes again and shows which style it starts with.
        if (r.hasAuthorization) {
            AnswerJSON(res, 401, R"({"error":"invalid_client"})");
        } else {
            AnswerJSON(res, 200, R"({"access_token":"new","refresh_token":"r1","expires_in":5})");
        }
    });
    const Token record = servers.RecordWith("old", SecondsFromNow(-1), "r0");
    auto client = record.Client(contextfill::Context::Background());
    ASSERT_TRUE(client->Do(servers.Get()));
    EXPECT_EQ(servers.TokenRequests().size(), 2u);  // Basic, then the body
    ASSERT_TRUE(client->Do(servers.Get()));
    EXPECT_EQ(servers.TokenRequests().size(), 3u);  // the body straight away

    // A client built later from the same record starts again from the stored tokens.
    auto later = record.Client(contextfill::Context::Background());
    ASSERT_TRUE(later->Do(servers.Get()));
    auto refreshes = servers.TokenRequests();
    // Three refresh calls came from the first client and two from the later one. The later client
    // tries Basic again and sends r0 rather than r1, so neither the style nor the new refresh
    // token leaked into the record.
    ASSERT_EQ(refreshes.size(), 5u);
    EXPECT_TRUE(refreshes[3].hasAuthorization);
    EXPECT_EQ(refreshes[4].body,
              "client_id=cid&client_secret=secret&grant_type=refresh_token&refresh_token=r0");
}

}  // namespace
}  // namespace cornice::idam
