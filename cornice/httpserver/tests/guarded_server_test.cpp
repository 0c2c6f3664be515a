// The guard over real loopback sockets: hostile clients (slow, oversized, many header lines)
// are refused or dropped without holding the workers, and ordinary clients are served at once.

#include "cornice/httpserver/guarded_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "devserver/testsupport/free_port.h"
#include "devserver/testsupport/raw_http.h"
#include "devserver/testsupport/sockets.h"

namespace cornice::httpserver {
namespace {

using cubbo::testsupport::RawAnswer;
using cubbo::testsupport::RawHttpConnection;
using namespace std::chrono_literals;

// Each test gets its own server with real sockets and a thread that serves them. Start must come
// first in a test, and TearDown stops whatever server is still there.
class GuardedServerTest : public ::testing::Test {
  protected:
    void Start(ServerLimits limits = testLimits()) {
        server_ = std::make_unique<GuardedServer>(limits);
        server_->Routes().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        // The handler ignores its content reader and takes the body from RequestBody, so the echo
        // shows what the guard read and decoded.
        server_->Routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader&) {
            res.set_content(std::string(RequestBody(req)), "text/plain");
        });
        // This answer is produced by a content provider instead of a ready string, so that the
        // other way of answering is covered as well.
        server_->Routes().Get("/streamed", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(
                5, "text/plain",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // The temporary string lives until the end of this full expression, so its
                    // data is still valid while write runs.
                    return sink.write(std::string("hello").substr(offset, length).data(), length);
                });
        });
        server_->Routes().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(300ms);
            res.set_content("done", "text/plain");
        });
        // Port 0 lets the system choose a free port, so tests can run side by side; the port
        // actually bound comes back as the result.
        auto port = server_->Bind("127.0.0.1", 0);
        ASSERT_TRUE(port) << port.error().message();
        port_ = *port;
        // Serve does not return until the server is stopped, so it gets a thread of its own.
        // Binding comes first because the clients need port_.
        serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
    }

    void TearDown() override {
        // A test that stops the server itself resets server_, and then nothing is left to do here.
        if (!server_) return;
        // Stop has to come before get, which waits for Serve to return.
        server_->Stop();
        EXPECT_TRUE(serving_.get());
    }

    // The limits are short enough to let the timeouts run out within a test, and the two workers
    // are far fewer than the slow clients that one test opens.
    static ServerLimits testLimits() {
        ServerLimits limits;
        limits.requestTime = 1500ms;
        limits.idleTime = 1000ms;
        limits.workers = 2;
        return limits;
    }

    // Sends one request over a new connection. The result is empty when sending fails or when no
    // answer can be read within five seconds.
    std::optional<RawAnswer> exchange(const std::string& request) {
        RawHttpConnection c(port_);
        if (!c.Send(request)) return std::nullopt;
        return c.ReadAnswer(5s);
    }

    std::unique_ptr<GuardedServer> server_;
    // Declared after server_ and therefore destroyed before it. The destructor of a future from
    // std::async waits for its task, so the serving thread cannot outlive the server it uses.
    std::future<Result<void>> serving_;
    int port_ = 0;
};

TEST_F(GuardedServerTest, ServesKeptAlivePipelinedAndChunkedRequests) {
    Start();
    RawHttpConnection c(port_);
    // Both requests go out in one write, so the server must find where the first ends and keep the
    // remaining bytes for the second.
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (int i = 0; i < 2; ++i) {
        auto a = c.ReadAnswer(5s);
        ASSERT_TRUE(a) << "answer " << i;
        EXPECT_EQ(a->status, 200);
        EXPECT_EQ(a->body, "hello");
    }
    ASSERT_TRUE(c.Send("GET /streamed HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto streamed = c.ReadAnswer(5s);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->body, "hello");
    ASSERT_TRUE(
        c.Send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
               "3\r\nabc\r\n"));
    // The body is split between two sends with the first chunk already complete, so decoding has
    // to resume at a chunk size.
    ASSERT_TRUE(c.Send("2\r\nde\r\n0\r\n\r\n"));
    auto chunked = c.ReadAnswer(5s);
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->body, "abcde");

    // A client that waits for "100 Continue" gets it once, then the answer.
    ASSERT_TRUE(
        c.Send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
               "Content-Length: 2\r\n\r\n"));
    // The body has not been sent at this point, so the server can only be answering the head.
    auto interim = c.ReadAnswer(5s, true);
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    ASSERT_TRUE(c.Send("ok"));
    // Read in the same way as the interim answer, so a second 100 would appear here in place of
    // the 200.
    auto final = c.ReadAnswer(5s, true);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, 200);
    EXPECT_EQ(final->body, "ok");
}

// Each case sends only the start of a request and then waits, so an answer proves that the server
// decided without the rest. Every case needs a new connection because a refusal closes the old
// one.
TEST_F(GuardedServerTest, RequestsBeyondTheLimitsAreRefusedAtOnceWithoutReadingTheRest) {
    Start();
    struct Case {
        std::string label, head;
        int status;
    };
    // No blank line ever ends this head, so the 431 must come while it is still incomplete.
    std::string manyHeaders = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 5000; ++i) manyHeaders += "X-Filler-" + std::to_string(i) + ": y\r\n";
    const std::vector<Case> cases = {
        {"64 MiB body announced",
         "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n", 413},
        {"64 MiB body to a path without a route",
         "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n", 413},
        {"5,000 header lines", manyHeaders, 431},
        {"long request line", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n", 414},
        {"huge header line", "GET / HTTP/1.1\r\nCookie: " + std::string(40000, 'c'), 431},
        {"smuggling framing",
         "POST /echo HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawHttpConnection conn(port_);
        ASSERT_TRUE(conn.Send(c.head));
        auto a = conn.ReadAnswer(5s);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, c.status);
        EXPECT_EQ(a->Header("Connection"), "close");
        // After a refusal the server does not know where a next request would begin, so the header
        // alone is not enough: the connection must really close.
        EXPECT_TRUE(conn.ClosedWithin(5s));
    }
    // A chunked body that grows beyond the limit is cut off as soon as it does.
    RawHttpConnection chunked(port_);
    ASSERT_TRUE(
        chunked.Send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // 16 KiB chunks up to 1 MiB at most; the sending stops when the server has had enough.
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'z') + "\r\n";
    // A failed Send is an expected way out of this loop, since the server may close while the
    // client is still writing.
    for (int i = 0; i < 64 && chunked.Send(chunk); ++i) {
    }
    // The answer has to be readable even though the client was still sending when it was refused.
    auto a = chunked.ReadAnswer(5s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 413);
    // The server still serves others.
    auto ok = exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

// Eighty idle connections face two workers, so the ordinary request below can only be quick if
// waiting connections occupy no worker.
TEST_F(GuardedServerTest, SlowClientsDoNotHoldTheWorkersAndAreDroppedInTime) {
    Start();
    // 40 clients that started a request and then send nothing more, and 40 that never start.
    std::vector<std::unique_ptr<RawHttpConnection>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<RawHttpConnection>(port_));
        // The request stops in the middle of a header name. These clients get the even indexes in
        // slow and the silent ones the odd indexes, which the loop at the end relies on.
        ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\nHo"));
        slow.push_back(std::make_unique<RawHttpConnection>(port_));
    }
    const auto started = std::chrono::steady_clock::now();
    auto ok = exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(ok) << "no answer while slow clients hang on";
    EXPECT_EQ(ok->status, 200);
    // One second is less than the request time of 1500 ms, so an answer that had to wait for the
    // half-sent requests to expire would come too late.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

    // The half-sent requests get 408 once their time is up; silent connections are closed.
    for (std::size_t i = 0; i < slow.size(); ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0) {
            auto timedOut = slow[i]->ReadAnswer(5s);
            ASSERT_TRUE(timedOut);
            EXPECT_EQ(timedOut->status, 408);
        }
        EXPECT_TRUE(slow[i]->ClosedWithin(5s));
    }
}

TEST_F(GuardedServerTest, AClientTricklingBytesIsCutOffAtTheRequestTimeLimit) {
    Start();
    RawHttpConnection c(port_);
    // The head is never finished. Its 133 bytes at 50 ms each would take over 6 seconds, far
    // beyond the request time of 1500 ms, so the server has to cut in after roughly 30 bytes.
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100, 's');
    const auto started = std::chrono::steady_clock::now();
    std::optional<RawAnswer> answer;
    for (char byte : request) {
        if (!c.Send(std::string(1, byte))) break;
        std::this_thread::sleep_for(50ms);  // every byte well within the idle time
        // Ends the loop if the server never closes, so that a failure shows up in the checks below
        // and not as a long run.
        if (std::chrono::steady_clock::now() - started > 3s) break;
    }
    answer = c.ReadAnswer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 408);
}

TEST_F(GuardedServerTest, ThePortIsNeverShared) {
    Start();
    // The second server is only bound, never served, so it needs no thread and no Stop.
    GuardedServer second;
    auto bound = second.Bind("127.0.0.1", port_);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message(), "listen tcp 127.0.0.1:" + std::to_string(port_) +
                                           ": bind: " + cubbo::testsupport::AddressInUseText());

    // Nor does it join a listener that allows sharing.
    const int port = cubbo::testsupport::FreePort();
    cubbo::testsupport::PortHolder holder(port, true);
    ASSERT_TRUE(holder.bound());
    // The same object tries again after its first failure, this time against a plain listener
    // instead of another GuardedServer.
    EXPECT_FALSE(second.Bind("127.0.0.1", port));
}

TEST_F(GuardedServerTest, StopLetsTheRequestInProgressFinish) {
    Start();
    RawHttpConnection c(port_);
    ASSERT_TRUE(c.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Gives the request time to reach its handler, which sleeps for 300 ms, so that Stop falls in
    // the middle of it.
    std::this_thread::sleep_for(100ms);
    server_->Stop();
    auto a = c.ReadAnswer(5s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "done");
    EXPECT_TRUE(c.ClosedWithin(5s));
    EXPECT_TRUE(serving_.get());
    // The future's result was taken just above and can be taken only once, so TearDown must find
    // no server and return early.
    server_.reset();
}

}  // namespace
}  // namespace cornice::httpserver
