#include "cornice/idam/oauth2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cornice/idam/tests/token_endpoint.h"
#include "devserver/testsupport/sockets.h"

namespace cornice::idam {
namespace {

using testing::AnswerJSON;
using testing::LoopbackEndpoint;
using testing::RecordedRequest;

OAuth2Config ConfigFor(const LoopbackEndpoint& endpoint, AuthStyle style) {
    OAuth2Config config;
    config.ClientID = "my client";
    config.ClientSecret = "se cr:et/+";
    config.Endpoint = Endpoint{endpoint.URL("/idam/authorize/v3"), endpoint.URL(), style};
    return config;
}

const char kGoodAnswer[] =
    R"({"access_token":"at","token_type":"Bearer","refresh_token":"rt","expires_in":3600})";

// Accepts credentials only in the body (the Basic header is refused).
void BodyCredentialsOnly(const RecordedRequest& r, httplib::Response& res) {
    if (r.hasAuthorization) {
        AnswerJSON(res, 401, R"({"error":"invalid_client","error_description":"use the body"})");
        return;
    }
    AnswerJSON(res, 200, kGoodAnswer);
}

TEST(TokenRequest, CodeExchangeFormBodyWithCredentialsInBody) {
    LoopbackEndpoint endpoint(
        [](const RecordedRequest&, httplib::Response& res) { AnswerJSON(res, 200, kGoodAnswer); });
    auto client = http::NewCurlHttpClient();
    OAuth2Config config = ConfigFor(endpoint, AuthStyleInParams);
    config.RedirectURL = "http://localhost:56771";

    auto token = Exchange(*client, config, "the code&more", {{"code_verifier", {"v-1~x"}}});
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->AccessToken, "at");
    EXPECT_EQ(token->TokenType, "Bearer");
    EXPECT_EQ(token->RefreshToken, "rt");

    auto requests = endpoint.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/idam/token/v4");
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_FALSE(requests[0].hasAuthorization);
    EXPECT_EQ(requests[0].body,
              "client_id=my+client&client_secret=se+cr%3Aet%2F%2B&code=the+code%26more&"
              "code_verifier=v-1~x&grant_type=authorization_code&"
              "redirect_uri=http%3A%2F%2Flocalhost%3A56771");
}

TEST(TokenRequest, BasicHeaderCarriesFormEncodedCredentials) {
    LoopbackEndpoint endpoint(
        [](const RecordedRequest&, httplib::Response& res) { AnswerJSON(res, 200, kGoodAnswer); });
    auto client = http::NewCurlHttpClient();
    OAuth2Config config = ConfigFor(endpoint, AuthStyleInHeader);

    ASSERT_TRUE(Exchange(*client, config, "abc"));
    ASSERT_TRUE(Refresh(*client, config, "old refresh"));

    auto requests = endpoint.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        // base64 of "my+client:se+cr%3Aet%2F%2B"
        EXPECT_EQ(r.authorization, "Basic bXkrY2xpZW50OnNlK2NyJTNBZXQlMkYlMkI=");
    }
    // No redirect URL in the configuration: no "redirect_uri".
    EXPECT_EQ(requests[0].body, "code=abc&grant_type=authorization_code");
    EXPECT_EQ(requests[1].body, "grant_type=refresh_token&refresh_token=old+refresh");
}

TEST(TokenRequest, EmptyCredentialsAreLeftOutOfTheBody) {
    LoopbackEndpoint endpoint(
        [](const RecordedRequest&, httplib::Response& res) { AnswerJSON(res, 200, kGoodAnswer); });
    auto client = http::NewCurlHttpClient();
    OAuth2Config config = ConfigFor(endpoint, AuthStyleInParams);
    config.ClientSecret.clear();
    ASSERT_TRUE(Refresh(*client, config, "r"));
    EXPECT_EQ(endpoint.Requests().at(0).body,
              "client_id=my+client&grant_type=refresh_token&refresh_token=r");
}

TEST(TokenRequest, AutoDetectFallsBackToBodyAndRemembersIt) {
    LoopbackEndpoint endpoint(BodyCredentialsOnly);
    auto client = http::NewCurlHttpClient();
    OAuth2Config config = ConfigFor(endpoint, AuthStyleAutoDetect);

    auto first = Exchange(*client, config, "c1");
    ASSERT_TRUE(first) << first.error().message();
    auto requests = endpoint.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].hasAuthorization);
    EXPECT_EQ(requests[0].body, "code=c1&grant_type=authorization_code");
    EXPECT_FALSE(requests[1].hasAuthorization);
    EXPECT_EQ(requests[1].body,
              "client_id=my+client&client_secret=se+cr%3Aet%2F%2B&code=c1&"
              "grant_type=authorization_code");
    EXPECT_EQ(config.authStyleCache.Lookup(config.Endpoint.TokenURL), AuthStyleInParams);

    // The remembered style is used straight away, for refreshes as well.
    ASSERT_TRUE(Refresh(*client, config, "rt"));
    requests = endpoint.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[2].hasAuthorization);

    // A copy of the configuration keeps what was learnt; a new configuration starts afresh.
    OAuth2Config copy = config;
    ASSERT_TRUE(Exchange(*client, copy, "c2"));
    EXPECT_EQ(endpoint.Count(), 4u);
    OAuth2Config fresh = ConfigFor(endpoint, AuthStyleAutoDetect);
    ASSERT_TRUE(Exchange(*client, fresh, "c3"));
    EXPECT_EQ(endpoint.Count(), 6u);
}

TEST(TokenRequest, AutoDetectRemembersBasicWhenItWorks) {
    LoopbackEndpoint endpoint(
        [](const RecordedRequest&, httplib::Response& res) { AnswerJSON(res, 200, kGoodAnswer); });
    auto client = http::NewCurlHttpClient();
    OAuth2Config config = ConfigFor(endpoint, AuthStyleAutoDetect);
    ASSERT_TRUE(Exchange(*client, config, "c"));
    ASSERT_TRUE(Exchange(*client, config, "c"));
    auto requests = endpoint.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].hasAuthorization);
    EXPECT_TRUE(requests[1].hasAuthorization);
    EXPECT_EQ(config.authStyleCache.Lookup(config.Endpoint.TokenURL), AuthStyleInHeader);
}

TEST(TokenRequest, AutoDetectReportsTheSecondFailureAndRemembersNothing) {
    LoopbackEndpoint endpoint([](const RecordedRequest& r, httplib::Response& res) {
        AnswerJSON(res, 400, r.hasAuthorization ? R"({"error":"first"})" : R"({"error":"second"})");
    });
    auto client = http::NewCurlHttpClient();
    OAuth2Config config = ConfigFor(endpoint, AuthStyleAutoDetect);
    auto token = Exchange(*client, config, "c");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), R"(oauth2: "second")");
    EXPECT_EQ(config.authStyleCache.Lookup(config.Endpoint.TokenURL), AuthStyleAutoDetect);
    ASSERT_FALSE(Exchange(*client, config, "c"));
    EXPECT_EQ(endpoint.Count(), 4u);
}

struct FailureCase {
    const char* name;
    int status;
    const char* contentType;
    std::string body;
    std::string want;
};

TEST(TokenRequest, FailureTexts) {
    const std::vector<FailureCase> cases = {
        {"error code, description and uri", 400, "application/json",
         R"({"error":"invalid_grant","error_description":"code \"x\" used","error_uri":"https://h/e"})",
         R"(oauth2: "invalid_grant" "code \"x\" used" "https://h/e")"},
        {"401 with code and description", 401, "application/json",
         R"({"error":"invalid_grant","error_description":"expired"})",
         R"(oauth2: "invalid_grant" "expired")"},
        {"unprintable characters are escaped", 400, "application/json",
         R"({"error":"bad","error_description":"line1\nline2\t\u0001\u00a0é"})",
         "oauth2: \"bad\" \"line1\\nline2\\t\\x01\\u00a0é\""},
        {"error code in a 200 answer", 200, "application/json",
         R"({"error":"slow_down","access_token":"at"})", R"(oauth2: "slow_down")"},
        {"error code in a form answer", 400, "application/x-www-form-urlencoded",
         "error=invalid_request&error_uri=https%3A%2F%2Fh",
         R"(oauth2: "invalid_request" "https://h")"},
        {"failure status without code", 500, "text/html", "<p>boom</p>",
         "oauth2: cannot fetch token: 500 Internal Server Error\nResponse: <p>boom</p>"},
        {"failure status, JSON that does not parse", 400, "application/json", "not json",
         "oauth2: cannot fetch token: 400 Bad Request\nResponse: not json"},
        {"failure status, form that does not parse", 403, "text/plain", "a=%zz",
         "oauth2: cannot fetch token: 403 Forbidden\nResponse: a=%zz"},
        {"2xx form that does not parse", 200, "application/x-www-form-urlencoded",
         "access_token=a&x=%zz", "oauth2: cannot parse response: invalid URL escape at byte 17"},
        // A malformed answer names the place of the fault, never the new token it carries.
        {"2xx JSON cut inside the access token", 200, "application/json",
         R"({"token_type":"bearer","access_token":"NEW-SECRET-ACCESS-TOKEN-4f2a)",
         "oauth2: cannot parse json: syntax error while parsing value - invalid string: missing "
         "closing quote at byte 68"},
        {"2xx form with a bad escape in the token", 200, "text/plain",
         "access_token=NEW-SECRET%zzTOKEN",
         "oauth2: cannot parse response: invalid URL escape at byte 23"},
        {"2xx form with a semicolon", 200, "text/plain", "access_token=a;b=c",
         "oauth2: cannot parse response: invalid semicolon separator in query"},
        {"no access token (JSON)", 200, "application/json", R"({"token_type":"bearer"})",
         "oauth2: server response missing access_token"},
        {"no access token (form)", 200, "text/plain", "token_type=bearer",
         "oauth2: server response missing access_token"},
        {"JSON null", 200, "application/json", "null",
         "oauth2: server response missing access_token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackEndpoint endpoint([&](const RecordedRequest&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.contentType);
        });
        auto client = http::NewCurlHttpClient();
        OAuth2Config config = ConfigFor(endpoint, AuthStyleInParams);
        auto token = Exchange(*client, config, "c");
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message(), c.want);
    }
}

TEST(TokenRequest, TwoHundredBodiesThatDoNotParseAsJSON) {
    const std::vector<std::string> bodies = {
        "{",
        "",
        R"({"access_token":5})",
        R"(["access_token"])",
        R"({"access_token":"a","expires_in":"soon"})",
        R"({"access_token":"a","expires_in":36.5})",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        LoopbackEndpoint endpoint(
            [&](const RecordedRequest&, httplib::Response& res) { AnswerJSON(res, 200, body); });
        auto client = http::NewCurlHttpClient();
        OAuth2Config config = ConfigFor(endpoint, AuthStyleInParams);
        auto token = Exchange(*client, config, "c");
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message().rfind("oauth2: cannot parse json: ", 0), 0u)
            << token.error().message();
    }
}

TEST(TokenRequest, RefreshWithoutRefreshTokenSendsNothing) {
    LoopbackEndpoint endpoint(
        [](const RecordedRequest&, httplib::Response& res) { AnswerJSON(res, 200, kGoodAnswer); });
    auto client = http::NewCurlHttpClient();
    OAuth2Config config = ConfigFor(endpoint, AuthStyleAutoDetect);
    auto token = Refresh(*client, config, "");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), "oauth2: token expired and refresh token is not set");
    EXPECT_EQ(endpoint.Count(), 0u);
}

TEST(TokenRequest, ConnectionFailureIsTheHttpClientsOwnError) {
    int port;
    {
        LoopbackEndpoint gone([](const RecordedRequest&, httplib::Response&) {});
        port = std::stoi(gone.URL("").substr(std::string("http://127.0.0.1:").size()));
    }
    auto client = http::NewCurlHttpClient();
    OAuth2Config config;
    config.Endpoint.TokenURL = "http://127.0.0.1:" + std::to_string(port) + "/token";
    config.Endpoint.AuthStyle = AuthStyleInParams;
    auto token = Exchange(*client, config, "c");
    ASSERT_FALSE(token);
    EXPECT_FALSE(token.error().message().empty());
    EXPECT_NE(token.error().message().rfind("oauth2:", 0), 0u) << token.error().message();
}

// A server that announces a longer body than it sends, then closes the connection.
class TruncatingServer {
  public:
    TruncatingServer() {
        fd_ = cubbo::testsupport::NewTCPSocket();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            cubbo::testsupport::Socket conn = ::accept(fd_, nullptr, nullptr);
            if (conn == cubbo::testsupport::kNoSocket) return;
            ReadRequest(conn);
            std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n"
                "\r\n{\"access_token\":";
            (void)cubbo::testsupport::WriteSocket(conn, answer.data(), answer.size());
            cubbo::testsupport::CloseSocket(conn);
        });
    }
    ~TruncatingServer() {
        cubbo::testsupport::ShutdownSocket(fd_);
        cubbo::testsupport::CloseSocket(fd_);
        thread_.join();
    }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/token"; }

  private:
    static void ReadRequest(cubbo::testsupport::Socket conn) {
        std::string data;
        char buf[4096];
        for (;;) {
            auto end = data.find("\r\n\r\n");
            if (end != std::string::npos) {
                auto cl = data.find("Content-Length: ");
                std::size_t length = cl == std::string::npos ? 0 : std::stoul(data.substr(cl + 16));
                if (data.size() >= end + 4 + length) return;
            }
            long n = cubbo::testsupport::ReadSocket(conn, buf, sizeof buf);
            if (n <= 0) return;
            data.append(buf, static_cast<std::size_t>(n));
        }
    }

    cubbo::testsupport::Socket fd_ = cubbo::testsupport::kNoSocket;
    int port_ = 0;
    std::thread thread_;
};

TEST(TokenRequest, UnreadableBodyFailsWithCannotFetchToken) {
    TruncatingServer server;
    auto client = http::NewCurlHttpClient();
    OAuth2Config config;
    config.Endpoint.TokenURL = server.URL();
    config.Endpoint.AuthStyle = AuthStyleInParams;
    auto token = Exchange(*client, config, "c");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message().rfind("oauth2: cannot fetch token: ", 0), 0u)
        << token.error().message();
    EXPECT_EQ(token.error().message().find("Response:"), std::string::npos);
}

TEST(TokenRequest, AtMostOneMebibyteOfTheAnswerIsRead) {
    const std::string huge(3 << 20, 'x');
    LoopbackEndpoint endpoint([&](const RecordedRequest&, httplib::Response& res) {
        res.status = 502;
        res.set_content(huge, "text/html");
    });
    auto client = http::NewCurlHttpClient();
    OAuth2Config config = ConfigFor(endpoint, AuthStyleInParams);
    auto token = Exchange(*client, config, "c");
    ASSERT_FALSE(token);
    const std::string prefix = "oauth2: cannot fetch token: 502 Bad Gateway\nResponse: ";
    ASSERT_EQ(token.error().message().rfind(prefix, 0), 0u);
    EXPECT_EQ(token.error().message().size() - prefix.size(), kMaxTokenResponseBytes);
}

TEST(TokenRequest, AnswerLongerThanTheLimitStillReadsItsFirstMebibyte) {
    // A valid JSON object padded with white space beyond 1 MiB: its first MiB parses.
    const std::string body = std::string(kGoodAnswer) + std::string(2 << 20, ' ');
    LoopbackEndpoint endpoint(
        [&](const RecordedRequest&, httplib::Response& res) { AnswerJSON(res, 200, body); });
    auto client = http::NewCurlHttpClient();
    OAuth2Config config = ConfigFor(endpoint, AuthStyleInParams);
    auto token = Exchange(*client, config, "c");
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->AccessToken, "at");
}

TEST(TokenRequest, MediaTypeChoosesFormOrJSON) {
    struct Case {
        const char* contentType;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"application/x-www-form-urlencoded", "access_token=at&token_type=mac&refresh_token=r+1"},
        {"text/plain; charset=utf-8", "access_token=at&token_type=mac&refresh_token=r+1"},
        {"Application/X-WWW-Form-Urlencoded", "access_token=at&token_type=mac&refresh_token=r+1"},
        {"application/json", R"({"access_token":"at","token_type":"mac","refresh_token":"r 1"})"},
        {"text/html", R"({"Access_Token":"at","TOKEN_TYPE":"mac","refresh_token":"r 1"})"},
        {"application/octet-stream",
         R"({"access_token":"at","token_type":"mac","refresh_token":"r 1","extra":[1]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        LoopbackEndpoint endpoint([&](const RecordedRequest&, httplib::Response& res) {
            res.status = 200;
            res.set_content(c.body, c.contentType);
        });
        auto client = http::NewCurlHttpClient();
        OAuth2Config config = ConfigFor(endpoint, AuthStyleInParams);
        auto token = Exchange(*client, config, "c");
        ASSERT_TRUE(token) << token.error().message();
        EXPECT_EQ(token->AccessToken, "at");
        EXPECT_EQ(token->TokenType, "mac");
        EXPECT_EQ(token->RefreshToken, "r 1");
        EXPECT_TRUE(token->Expiry.IsZero());
    }
}

TEST(TokenRequest, ExpiresInVariants) {
    struct Case {
        const char* contentType;
        std::string body;
        std::int64_t seconds;  // 0: zero expiry
    };
    const std::vector<Case> cases = {
        {"application/json", R"({"access_token":"a","expires_in":3600})", 3600},
        {"application/json", R"({"access_token":"a","expires_in":"3600"})", 3600},
        {"application/json", R"({"access_token":"a","expires_in":0})", 0},
        {"application/json", R"({"access_token":"a","expires_in":"0"})", 0},
        {"application/json", R"({"access_token":"a","expires_in":null})", 0},
        {"application/json", R"({"access_token":"a"})", 0},
        {"application/json", R"({"access_token":"a","expires_in":99999999999})", 2147483647},
        {"application/json", R"({"access_token":"a","expires_in":"2147483648"})", 2147483647},
        {"application/x-www-form-urlencoded", "access_token=a&expires_in=3600", 3600},
        {"application/x-www-form-urlencoded", "access_token=a&expires_in=soon", 0},
        {"application/x-www-form-urlencoded", "access_token=a&expires_in=", 0},
        {"application/x-www-form-urlencoded", "access_token=a&expires_in=9000000000000000000",
         2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        LoopbackEndpoint endpoint([&](const RecordedRequest&, httplib::Response& res) {
            res.status = 200;
            res.set_content(c.body, c.contentType);
        });
        auto client = http::NewCurlHttpClient();
        OAuth2Config config = ConfigFor(endpoint, AuthStyleInParams);
        Time before = Time::NowUTC();
        auto token = Exchange(*client, config, "c");
        Time after = Time::NowUTC();
        ASSERT_TRUE(token) << token.error().message();
        if (c.seconds == 0) {
            EXPECT_TRUE(token->Expiry.IsZero());
            continue;
        }
        EXPECT_FALSE(token->Expiry.Before(before.Add(std::chrono::seconds(c.seconds))));
        EXPECT_FALSE(token->Expiry.After(after.Add(std::chrono::seconds(c.seconds))));
        // Computed in the local time zone.
        EXPECT_EQ(token->Expiry.offsetSeconds,
                  Time::Local(token->Expiry.unixSeconds).offsetSeconds);
    }
}

TEST(TokenRequest, RefreshKeepsOrReplacesTheRefreshToken) {
    std::atomic<bool> rotate{false};
    LoopbackEndpoint endpoint([&](const RecordedRequest&, httplib::Response& res) {
        AnswerJSON(
            res, 200,
            rotate ? R"({"access_token":"a2","refresh_token":"new"})" : R"({"access_token":"a1"})");
    });
    auto client = http::NewCurlHttpClient();
    OAuth2Config config = ConfigFor(endpoint, AuthStyleInParams);

    auto kept = Refresh(*client, config, "old");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->RefreshToken, "old");

    rotate = true;
    auto replaced = Refresh(*client, config, "old");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->RefreshToken, "new");

    // A code exchange has no refresh token to keep.
    rotate = false;
    auto exchanged = Exchange(*client, config, "c");
    ASSERT_TRUE(exchanged);
    EXPECT_EQ(exchanged->RefreshToken, "");
}

TEST(OAuthToken, ExpiryRule) {
    const Time now = Time::UTC(1700000000, 500);
    struct Case {
        const char* name;
        OAuthToken token;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"zero expiry never expires", {"a", "", "", Time{}}, true},
        {"no access token", {"", "", "", Time{}}, false},
        {"11 s ahead", {"a", "", "", now.Add(std::chrono::seconds(11))}, true},
        {"exactly 10 s ahead", {"a", "", "", now.Add(std::chrono::seconds(10))}, true},
        {"just under 10 s ahead",
         {"a", "", "", now.Add(std::chrono::nanoseconds(9999999999))},
         false},
        {"5 s ahead", {"a", "", "", now.Add(std::chrono::seconds(5))}, false},
        {"in the past", {"a", "", "", now.Add(std::chrono::seconds(-1))}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.token.Valid(now), c.valid);
    }
}

TEST(OAuthToken, TypeWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Bearer"},     {"bearer", "Bearer"}, {"BEARER", "Bearer"},
        {"mac", "MAC"},     {"Mac", "MAC"},       {"basic", "Basic"},
        {"BASIC", "Basic"}, {"DPoP", "DPoP"},     {"bearer ", "bearer "},
    };
    for (const auto& [type, word] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ((OAuthToken{"a", type, "", Time{}}.Type()), word);
    }
}

TEST(Form, EncodingAndParsing) {
    EXPECT_EQ(QueryEscape("a b+c/d:e~f-g_h.i%\xff"), "a+b%2Bc%2Fd%3Ae~f-g_h.i%25%FF");
    EXPECT_EQ(EncodeForm({{"z", {"1"}}, {"a", {"x y", "2"}}, {"m", {""}}}), "a=x+y&a=2&m=&z=1");
    auto parsed = ParseForm("b=2&a=x+y%21&a=second&&flag");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(FirstValue(*parsed, "a"), "x y!");
    EXPECT_EQ(FirstValue(*parsed, "b"), "2");
    EXPECT_EQ(FirstValue(*parsed, "flag"), "");
    EXPECT_EQ(parsed->at("a").size(), 2u);
    for (const char* bad : {"a=%", "a=%4", "a=%g0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseForm(bad));
    }
}

}  // namespace
}  // namespace cornice::idam
