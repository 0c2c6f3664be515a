/*
 * Runs service tokens against a loopback token endpoint and checks both sides of each exchange:
 * the requests the endpoint recorded and the log records the token code wrote. The fixture
 * installs a capturing log writer at debug level before each test, and the tests tell a new
 * exchange from a cached token by the message logged. Each handler picks the lifetime or the
 * failure it answers with, which steers the token code into reuse, renewal or error. The last two
 * tests go through the HTTP client built from a service token instead of asking for the token
 * directly.
 */
#include "cornice/idam/service_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cornice/idam/tests/token_endpoint.h"
#include "cornice/log/logger.h"

namespace cornice::idam {
namespace {

using testing::AnswerJSON;
using testing::LoopbackEndpoint;
using testing::RecordedRequest;

// Keeps each Write call as one entry, so counting relies on a log record arriving whole in a
// single call. The mutex is needed because tests fetch tokens, and thereby log, from several
// threads.
class CapturingWriter : public log::Writer {
  public:
    Result<void> Write(std::string_view bytes) override {
        std::lock_guard lock(mu_);
        lines_.emplace_back(bytes);
        return Ok();
    }
    // Lines whose text after the time starts with prefix ("DBG valid access_token recycled").
    int Count(const std::string& levelAndMessage) const {
        std::lock_guard lock(mu_);
        int n = 0;
        for (const auto& line : lines_) {
            // Cuts off the time at the first space and compares all the rest, newline included.
            // For "12:00 DBG x\n" the space is at 5 and "DBG x\n" is compared, so a record with
            // attributes after the message does not count. An entry without a space is skipped,
            // since npos + 1 would wrap to 0 and compare the whole entry.
            auto sp = line.find(' ');
            if (sp != std::string::npos && line.substr(sp + 1) == levelAndMessage + "\n") ++n;
        }
        return n;
    }
    std::size_t Size() const {
        std::lock_guard lock(mu_);
        return lines_.size();
    }

  private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

class ServiceTokenTest : public ::testing::Test {
  protected:
    // May be called again within a test to change the level. The writer stays the same, so records
    // captured earlier still count.
    void SetUpLogger(int level) {
        log::LoggerOptions options;
        options.Level = level;
        options.Writer = writer_;
        log::SetupLogger(&options);
    }
    void SetUp() override { SetUpLogger(log::LevelDebug); }
    // Sets the logger up again without this fixture's writer, so later tests do not log into it.
    void TearDown() override { log::SetupLogger(); }

    static void Configure(ServiceToken& st, const LoopbackEndpoint& endpoint) {
        st.Type = "service";
        st.ClientID = "svc";
        st.ClientSecret = "s3cret";
        st.PAC = PermanentAuthorizationCode("perm code");
        st.AuthURL = endpoint.URL("/idam/authorize/v3");
        // Without an argument the endpoint gives its token URL, whose path the handlers below see
        // as /idam/token/v4.
        st.TokenURL = endpoint.URL();
    }

    std::shared_ptr<CapturingWriter> writer_ = std::make_shared<CapturingWriter>();
};

TEST_F(ServiceTokenTest, ExchangesThePermanentCodeAndRecyclesTheToken) {
    LoopbackEndpoint endpoint([](const RecordedRequest&, httplib::Response& res) {
        AnswerJSON(res, 200, R"({"access_token":"s1","token_type":"bearer","expires_in":3600})");
    });
    ServiceToken st;
    Configure(st, endpoint);

    auto first = st.Token();
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->AccessToken, "s1");
    // The first token lives for an hour, so this call is answered from the cache: one request in
    // total, one exchange record and one recycled record.
    auto second = st.Token();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->AccessToken, "s1");

    auto requests = endpoint.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // A code exchange without "redirect_uri"; the client authenticates with Basic first.
    EXPECT_EQ(requests[0].body, "code=perm+code&grant_type=authorization_code");
    EXPECT_EQ(requests[0].authorization, "Basic c3ZjOnMzY3JldA==");  // svc:s3cret
    EXPECT_EQ(writer_->Count("DBG exchanged PAC for an access_token"), 1);
    EXPECT_EQ(writer_->Count("DBG valid access_token recycled"), 1);
}

TEST_F(ServiceTokenTest, ExpiredCacheIsExchangedAgain) {
    LoopbackEndpoint endpoint([](const RecordedRequest&, httplib::Response& res) {
        // A lifetime of 5 seconds already counts as expired on arrival, so three calls make three
        // exchanges without any sleeping.
        AnswerJSON(res, 200, R"({"access_token":"s1","refresh_token":"unused","expires_in":5})");
    });
    ServiceToken st;
    Configure(st, endpoint);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(st.Token());
    auto requests = endpoint.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // No refresh token is ever used: the permanent code is exchanged each time.
    for (const auto& r : requests)
        EXPECT_EQ(r.body, "code=perm+code&grant_type=authorization_code");
    EXPECT_EQ(writer_->Count("DBG exchanged PAC for an access_token"), 3);
    EXPECT_EQ(writer_->Count("DBG valid access_token recycled"), 0);
}

TEST_F(ServiceTokenTest, FailedExchangeIsLoggedWithoutTheError) {
    LoopbackEndpoint endpoint([](const RecordedRequest&, httplib::Response& res) {
        AnswerJSON(res, 400, R"({"error":"invalid_grant"})");
    });
    ServiceToken st;
    Configure(st, endpoint);
    // Raising the level drops the debug records, which lets the size check below demand exactly
    // one entry.
    SetUpLogger(log::LevelInfo);
    auto token = st.Token();
    ASSERT_FALSE(token);
    // The caller gets the cause in the returned error, while the log holds only the bare message.
    EXPECT_EQ(token.error().message(), R"(oauth2: "invalid_grant")");
    // The message alone, without attributes; at level info nothing else is written.
    EXPECT_EQ(writer_->Count("ERR access_token could not be exchanged"), 1);
    EXPECT_EQ(writer_->Size(), 1u);
}

TEST_F(ServiceTokenTest, TwoThreadsOnAnExpiredServiceTokenCauseOneExchange) {
    std::atomic<int> n{0};
    LoopbackEndpoint endpoint([&](const RecordedRequest&, httplib::Response& res) {
        // The first answer seeds the cache with a token that is already expired. The counter is
        // atomic because the handler may run on different server threads.
        if (++n == 1) {
            AnswerJSON(res, 200, R"({"access_token":"s1","expires_in":5})");  // expired at once
            return;
        }
        // The delay holds the exchange open so that the other thread arrives while it is under
        // way. If each thread exchanged for itself, the endpoint would count 3 requests instead of
        // 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        AnswerJSON(res, 200, R"({"access_token":"s2","expires_in":3600})");
    });
    ServiceToken st;
    Configure(st, endpoint);
    ASSERT_TRUE(st.Token());

    std::vector<std::string> got(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop variable moves on. Each thread writes
        // only its own element, so the vector needs no lock.
        threads.emplace_back([&, i] {
            auto t = st.Token();
            got[i] = t ? t->AccessToken : t.error().message();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(got[0], "s2");
    EXPECT_EQ(got[1], "s2");
    EXPECT_EQ(endpoint.Count(), 2u);
    EXPECT_EQ(writer_->Count("DBG exchanged PAC for an access_token"), 2);
    // One thread made the exchange; the other found the new token in the cache.
    EXPECT_EQ(writer_->Count("DBG valid access_token recycled"), 1);
}

TEST_F(ServiceTokenTest, ClientAuthorisesRequestsAndOutlivesTheRecord) {
    std::atomic<int> n{0};
    LoopbackEndpoint endpoint([&](const RecordedRequest& r, httplib::Response& res) {
        if (r.path == "/idam/token/v4") {
            // Numbering the tokens makes a second exchange visible: it would hand out s2, and the
            // check for s1 below would fail.
            AnswerJSON(res, 200,
                       R"({"access_token":"s)" + std::to_string(++n) +
                           R"(","token_type":"mac","expires_in":3600})");
        } else {
            res.set_content("ok", "text/plain");
        }
    });
    std::shared_ptr<http::HttpClient> client;
    {
        ServiceToken st;
        Configure(st, endpoint);
        // The service token is destroyed at the end of this block, before the first request is
        // sent, so the client must not depend on that object.
        client = st.Client(contextfill::Context::Background());
    }
    http::Request req;
    req.url = endpoint.URL("/query");
    for (int i = 0; i < 3; ++i) {
        auto res = client->Do(req);
        ASSERT_TRUE(res) << res.error().message();
        EXPECT_EQ(res->body, "ok");
    }
    auto requests = endpoint.Requests();
    // One token request plus three queries.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/idam/token/v4");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].path, "/query");
        // The scheme follows the token type in the answer: "mac" becomes "MAC", not the usual
        // Bearer.
        EXPECT_EQ(requests[i].authorization, "MAC s1");
    }
    // The client's own reuse layer keeps the token: the service token is asked only once.
    EXPECT_EQ(writer_->Count("DBG valid access_token recycled"), 0);
}

TEST_F(ServiceTokenTest, ClientRequestFailsWhenNoTokenCanBeHad) {
    LoopbackEndpoint endpoint([](const RecordedRequest& r, httplib::Response& res) {
        if (r.path == "/idam/token/v4") {
            // The body is plain text and not an OAuth error in JSON, so the expected message
            // carries the status line and the raw body instead of an error code.
            res.status = 503;
            res.set_content("down", "text/plain");
        } else {
            res.set_content("ok", "text/plain");
        }
    });
    ServiceToken st;
    Configure(st, endpoint);
    auto client = st.Client(contextfill::Context::Background());
    http::Request req;
    req.url = endpoint.URL("/query");
    auto res = client->Do(req);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(),
              "oauth2: cannot fetch token: 503 Service Unavailable\nResponse: down");
    // No query reached the endpoint, so a request is not sent unauthorised when its token cannot
    // be fetched.
    for (const auto& r : endpoint.Requests()) EXPECT_EQ(r.path, "/idam/token/v4");
}

}  // namespace
}  // namespace cornice::idam
