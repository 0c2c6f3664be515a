/*
 * Drives the HTTP client over real loopback connections to a cpp-httplib server and checks both
 * what the caller gets back and what the server saw. The fixture registers the common routes,
 * starts the server and builds a new client; a test then sends requests through Do, or a batch
 * through DoConcurrently, and compares the Response or the kind of error. Handlers run on the
 * server's threads and leave what they saw in fixture fields guarded by mu, which a test reads
 * once its exchanges have ended. Handlers that have to hang block on a Hold, which must be
 * released before the server is stopped.
 */
#include "cornice/core/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devserver/testsupport/free_port.h"

namespace cornice::http {
namespace {

using namespace std::chrono_literals;

// A cpp-httplib server on a free loopback port, running on its own thread.
class LoopbackServer {
  public:
    // Only sets options. Nothing is bound until Start, so routes can be registered in between.
    LoopbackServer() {
        // Seconds an idle kept-alive connection waits for its next request. The tests that count
        // connections send theirs much closer together than that.
        svr.set_keep_alive_timeout(2);
        svr.set_keep_alive_max_count(1000);  // its default closes a connection after 5 requests
        svr.set_tcp_nodelay(true);  // answers in one go, not held back by delayed ACKs
    }
    // stop() makes listen_after_bind return, which lets the join finish. The join is needed
    // because destroying a joinable std::thread terminates the process; the check covers a server
    // that was never started.
    ~LoopbackServer() {
        svr.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Returns void because the ASSERT macros need that. A failed assertion leaves only this
    // function, not its caller.
    void Start() {
        // Binding happens on the calling thread, so port_ is known before Url is first used; the
        // system picks the port, which lets test runs share a machine.
        port_ = svr.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // The loop after this holds the caller until the server reports that it runs, so neither a
        // request nor a stop() can come before listening has begun.
        thread_ = std::thread([this] { svr.listen_after_bind(); });
        while (!svr.is_running()) std::this_thread::sleep_for(1ms);
    }

    // Valid only after Start, since port_ is 0 until then. The path must bring its own leading
    // slash.
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Public so that tests can add routes of their own, which several do after Start.
    httplib::Server svr;

  private:
    int port_ = 0;
    std::thread thread_;
};

// Where the server's handlers hang until the test ends (shared with them: a handler may still be
// on its way out when the test's locals are gone).
struct Hold {
    // Guards released. Handlers wait on server threads while the test's thread releases them.
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    // Returns when released or after 30 s, whichever is first, and does not tell which. The limit
    // keeps a handler from hanging forever if Release is never called.
    void Wait() {
        std::unique_lock lock(mu);
        // The predicate covers spurious wakeups and a Release that came before the Wait, in which
        // case this returns at once.
        cv.wait_for(lock, 30s, [this] { return released; });
    }
    // Final: released is never reset, so later Waits pass straight through. Setting it under the
    // lock keeps a waiter from missing the notification between its check and its sleep, and
    // notify_all is needed because several handlers may hang at once.
    void Release() {
        {
            std::lock_guard lock(mu);
            released = true;
        }
        cv.notify_all();
    }
};

// GoogleTest builds a new fixture for each test, so the server, its port, the client's connections
// and the recorded values all start afresh.
class HttpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each connection has its own client-side port, so the size of remotePorts is the number
        // of distinct connections that were used.
        server.svr.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu);
            remotePorts.insert(req.remote_port);
            res.set_header("X-Order", "first");
            res.set_content("hello", "text/plain");
        });
        // Keeps the whole request, so that a test can check the headers as they arrived rather
        // than as they were set. A later request overwrites it.
        server.svr.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu);
            lastRequest = req;
            res.set_content(req.body, "application/octet-stream");
        });
        server.svr.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            // A 204 response has no body by definition, so none is set for it.
            if (res.status != 204) res.set_content("oops", "text/plain");
        });
        // Both hops set X-Hop, each to its own value, so a test can tell whose headers ended up in
        // the response.
        server.svr.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Hop", "redirect");
            res.set_redirect("/target", 302);
        });
        server.svr.Get("/target", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Hop", "target");
            res.set_content("arrived", "text/plain");
        });
        server.svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // 64 chunks of 16 KiB, sent chunked (no length known in advance).
            res.set_chunked_content_provider(
                "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                    // offset counts the bytes sent so far. The server calls this provider again
                    // and again until done() is called.
                    if (offset >= kBigSize) {
                        sink.done();
                        return true;
                    }
                    // The letter follows the chunk's index, so lost or reordered data shows up:
                    // offset 0 gives 'a', offset 16384 gives 'b', and chunk 26 starts over at 'a'.
                    std::string chunk(kBigChunk,
                                      static_cast<char>('a' + (offset / kBigChunk) % 26));
                    // A false result, when the client has gone away, makes the server give up on
                    // this response.
                    return sink.write(chunk.data(), chunk.size());
                });
        });
        // Never answers while the test runs.
        server.svr.Get("/no-answer", [hold = hold](const httplib::Request&, httplib::Response& res) {
            hold->Wait();
            res.set_content("late", "text/plain");
        });
        // Comes last, so that the common routes exist before the first request can arrive.
        server.Start();
    }
    // Lets the handlers that hang go before the server stops.
    void TearDown() override { hold->Release(); }

    static constexpr size_t kBigChunk = 16 * 1024;
    // 64 * 16384 = 1048576 bytes, far above the body caps the tests set.
    static constexpr size_t kBigSize = 64 * kBigChunk;

    // Where the server's handlers hang until the test ends (shared with them: a handler may still
    // be on its way out when the fixture is gone).
    std::shared_ptr<Hold> hold = std::make_shared<Hold>();
    LoopbackServer server;  // declared before the client: outlives it and its connections
    std::shared_ptr<HttpClient> client = NewCurlHttpClient();
    // Guards remotePorts and lastRequest, since the server may run several handlers at once.
    std::mutex mu;
    std::set<int> remotePorts;
    httplib::Request lastRequest;
};

// Reuse is judged from the server's side: four requests must leave a single client port in the
// set.
TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection) {
    for (int i = 0; i < 4; ++i) {
        Result<Response> r = client->Do(Request{.url = server.Url("/hello")});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->statusText, "200 OK");
        EXPECT_EQ(r->body, "hello");
        // The handler sent this header as X-Order; looking it up in another case must find it too.
        EXPECT_EQ(FindHeader(r->headers, "x-order"), "first");
        EXPECT_EQ(FindHeader(r->headers, "content-type"), "text/plain");
    }
    EXPECT_EQ(remotePorts.size(), 1u);
}

TEST_F(HttpClientTest, WholeBodyKeepsHeadersInOrderAndAddsNoContentType) {
    Request req{.method = "POST", .url = server.Url("/echo")};
    req.headers = {{"X-A", "1"}, {"Authorization", "Bearer t"}, {"X-B", "2"}};
    req.body = std::string("a=b&c");
    Result<Response> r = client->Do(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "a=b&c");
    // "a=b&c" is 5 bytes. A body given whole has a known length, so it is announced rather than
    // sent chunked.
    EXPECT_EQ(lastRequest.get_header_value("Content-Length"), "5");
    // libcurl labels a POST body as form data unless told otherwise, so this absence shows that
    // the client suppresses that default.
    EXPECT_FALSE(lastRequest.has_header("Content-Type"));
    EXPECT_FALSE(lastRequest.has_header("Expect"));
    EXPECT_EQ(lastRequest.get_header_value("Authorization"), "Bearer t");

    // The same Request is used again with its headers replaced: a content type the caller does
    // give must pass through unchanged.
    req.headers = {{"Content-Type", "application/json"}};
    req.body = std::string("{}");
    r = client->Do(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(lastRequest.get_header_value("Content-Type"), "application/json");
}

TEST_F(HttpClientTest, ProducedBodyIsSentChunkedAndArrivesWhole) {
    const std::vector<std::string> pieces = {"first piece,", "", "second,",
                                             std::string(70000, 'x')};
    size_t next = 0;
    size_t offset = 0;
    Request req{.method = "POST", .url = server.Url("/echo")};
    req.headers = {{"Content-Type", "application/x-stream"}};
    // Writes at most cap bytes to buf and returns how many; 0 ends the body. The position lives in
    // next and offset outside the lambda, so a piece larger than cap continues on the following
    // call.
    req.bodyProducer = [&](char* buf, size_t cap) -> Result<size_t> {
        // Skip empty pieces: 0 would end the body.
        while (next < pieces.size() && offset == pieces[next].size()) {
            // After the 12 bytes of "first piece," offset equals the size, so next becomes 1 and
            // offset 0. The empty piece matches at once, and next moves on to "second,".
            ++next;
            offset = 0;
        }
        if (next == pieces.size()) return size_t{0};
        size_t n = std::min(cap, pieces[next].size() - offset);
        std::copy_n(pieces[next].data() + offset, n, buf);
        offset += n;
        return n;
    };
    Result<Response> r = client->Do(req);
    ASSERT_TRUE(r) << r.error().message();
    std::string whole;
    for (const auto& p : pieces) whole += p;
    // The sizes are compared first because a failure then prints two numbers (70019 expected),
    // while the content check below prints only true or false instead of the whole body.
    EXPECT_EQ(r->body.size(), whole.size());
    EXPECT_TRUE(r->body == whole);
    EXPECT_EQ(lastRequest.get_header_value("Transfer-Encoding"), "chunked");
    // libcurl may add Expect: 100-continue by itself to a body of unknown length, and then waits
    // for the server's go-ahead before sending it.
    EXPECT_FALSE(lastRequest.has_header("Expect"));
    EXPECT_FALSE(lastRequest.has_header("Content-Length"));
    EXPECT_EQ(lastRequest.get_header_value("Content-Type"), "application/x-stream");
}

TEST_F(HttpClientTest, ProducerErrorAbortsWithThatError) {
    int calls = 0;
    Request req{.method = "POST", .url = server.Url("/echo")};
    req.bodyProducer = [&](char* buf, size_t) -> Result<size_t> {
        // The first call delivers one byte, so the error comes from a producer that has already
        // supplied part of the body.
        if (++calls == 1) {
            buf[0] = 'x';
            return size_t{1};
        }
        return Error("reading file: disk gone");
    };
    Result<Response> r = client->Do(req);
    ASSERT_FALSE(r);
    // The producer's own message must come back word for word, not libcurl's description of an
    // aborted transfer.
    EXPECT_EQ(r.error().message(), "reading file: disk gone");
}

TEST_F(HttpClientTest, RedirectFollowedOnlyWhenAsked) {
    Result<Response> followed =
        client->Do(Request{.url = server.Url("/redirect"), .followRedirects = true});
    ASSERT_TRUE(followed) << followed.error().message();
    EXPECT_EQ(followed->statusText, "200 OK");
    EXPECT_EQ(followed->body, "arrived");
    // Only the last hop's headers may remain. Location and the first hop's X-Hop value are checked
    // as well, because headers gathered across both responses would still contain them.
    EXPECT_EQ(FindHeader(followed->headers, "X-Hop"), "target");
    EXPECT_FALSE(FindHeader(followed->headers, "Location"));
    for (const auto& [name, value] : followed->headers) EXPECT_NE(value, "redirect") << name;

    // followRedirects is left at its default here, so the 302 itself is the answer and counts as a
    // success, not an error.
    Result<Response> notFollowed = client->Do(Request{.url = server.Url("/redirect")});
    ASSERT_TRUE(notFollowed) << notFollowed.error().message();
    EXPECT_EQ(notFollowed->status, 302);
    EXPECT_EQ(notFollowed->statusText, "302 Found");
    EXPECT_EQ(FindHeader(notFollowed->headers, "location"), "/target");
}

TEST_F(HttpClientTest, StatusTextAsReceived) {
    struct Case {
        int code;
        std::string text;
        std::string body;
    };
    // The 204 case has an empty body and must still complete normally. An error status is a
    // successful exchange: r holds a Response for 404 and 500 too.
    for (const Case& c : std::vector<Case>{{404, "404 Not Found", "oops"},
                                           {204, "204 No Content", ""},
                                           {500, "500 Internal Server Error", "oops"}}) {
        SCOPED_TRACE(c.code);
        Result<Response> r =
            client->Do(Request{.url = server.Url("/status/" + std::to_string(c.code))});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, c.code);
        EXPECT_EQ(r->statusText, c.text);
        EXPECT_EQ(r->body, c.body);
    }
}

// cpp-httplib answers HEAD through the GET handler, so the head announces 5 bytes that never
// follow. A client that waited for them would not finish.
TEST_F(HttpClientTest, HeadReadsNoBody) {
    Result<Response> r = client->Do(Request{.method = "HEAD", .url = server.Url("/hello")});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->statusText, "200 OK");
    EXPECT_EQ(FindHeader(r->headers, "Content-Length"), "5");
    EXPECT_EQ(r->body, "");
}

TEST_F(HttpClientTest, BodyCap) {
    // The cap is inclusive: 5 bytes under a cap of 5 pass.
    Result<Response> exact = client->Do(Request{.url = server.Url("/hello"), .maxBodyBytes = 5});
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->body, "hello");

    // /big is chunked and announces no length, so the excess can only be noticed while the body
    // arrives.
    Result<Response> over = client->Do(Request{.url = server.Url("/big"), .maxBodyBytes = 1000});
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message().find("exceeds 1000 bytes"), std::string::npos)
        << over.error().message();
}

TEST_F(HttpClientTest, SinkReceivesStreamedBodyWhenHeadAccepted) {
    size_t received = 0;
    bool inOrder = true;
    // The cap of 10 is far below the megabyte that follows. It must not apply to a body that goes
    // to the sink, which the caller does not have kept in memory.
    Request req{.url = server.Url("/big"), .maxBodyBytes = 10};
    req.sink = [&](std::string_view chunk) -> Result<void> {
        for (char c : chunk) {
            // The expected letter is worked out from the bytes received so far, so the check does
            // not depend on how the body is cut into chunks: byte 16383 must be 'a' and byte 16384
            // 'b'.
            inOrder = inOrder && c == static_cast<char>('a' + (received / kBigChunk) % 26);
            ++received;
        }
        return Ok();
    };
    // Judges the response by its head, which decides whether the body goes to the sink or into
    // Response::body.
    req.streamIf = [](const Response& head) { return head.status == 200; };
    Result<Response> r = client->Do(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(received, kBigSize);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(r->body, "");

    // A head the caller does not accept: the body is read whole instead.
    received = 0;
    req.url = server.Url("/status/404");
    req.maxBodyBytes = 100;
    r = client->Do(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(r->body, "oops");
}

TEST_F(HttpClientTest, SinkErrorAbortsWithThatError) {
    size_t received = 0;
    Request req{.url = server.Url("/big")};
    req.sink = [&](std::string_view chunk) -> Result<void> {
        received += chunk.size();
        // Accepts the first 16384 bytes and fails on the chunk that goes past them, so the
        // exchange is cut off in the middle of the body. No streamIf is set, and the sink is used
        // all the same.
        if (received > kBigChunk) return Error("cancelled", "cancel");
        return Ok();
    };
    Result<Response> r = client->Do(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "cancelled");
    EXPECT_TRUE(r.error().Is("cancel"));
    // Fewer bytes than the full body show that the sink was not fed to the end after its error.
    EXPECT_LT(received, kBigSize);

    // The client stays usable after an aborted exchange.
    Result<Response> after = client->Do(Request{.url = server.Url("/hello")});
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->body, "hello");
}

TEST(HttpClientTransport, ConnectionRefusedNamesHostButNoSecrets) {
    // A port with no listener, so the connection is refused at once rather than timing out.
    int port = cubbo::testsupport::FreePort();
    // The query and the Authorization header carry marker words. The error must name host and
    // port, which help a user, but repeat neither marker.
    Request req{.url = "http://127.0.0.1:" + std::to_string(port) + "/log/v1?Api-Key=secretkey"};
    req.headers = {{"Authorization", "Bearer secrettoken"}};
    Result<Response> r = NewCurlHttpClient()->Do(req);
    ASSERT_FALSE(r);
    const std::string& msg = r.error().message();
    EXPECT_NE(msg.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << msg;
    EXPECT_EQ(msg.find("secretkey"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("secrettoken"), std::string::npos) << msg;
    EXPECT_TRUE(r.error().Is(kErrUnreachable)) << msg;
    EXPECT_FALSE(r.error().Is(kErrStalled));
}

TEST_F(HttpClientTest, TimeoutEndsAStalledExchange) {
    server.svr.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(1500ms);
        res.set_content("late", "text/plain");
    });
    // 100 ms against a handler that takes 1500 ms, so the limit runs out before any byte of the
    // answer exists.
    Result<Response> r = client->Do(Request{.url = server.Url("/slow"), .timeout = 100ms});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("127.0.0.1"), std::string::npos);
}

// The stall limit ends an exchange that stops moving, wherever it stops, and never one that
// keeps moving however long it takes.
TEST_F(HttpClientTest, StallLimitEndsOnlyExchangesThatStopMoving) {
    server.svr.Get("/stops-halfway", [hold = hold](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain",
                                         [hold](size_t offset, httplib::DataSink& sink) {
                                             // The first call, at offset 0, sends 10 bytes; the
                                             // second, at offset 10, blocks. The stall thus comes
                                             // after the head and part of the body have arrived.
                                             if (offset > 0) hold->Wait();
                                             return sink.write("first half", 10);
                                         });
    });
    // A byte every 100 ms for 4 s: slow, twice the limit in all, but never stalled.
    server.svr.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
            // One byte per call, so 40 calls of 100 ms each make up the 4 s.
            if (offset >= 40) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(100ms);
            return sink.write("x", 1);
        });
    });

    struct Case {
        const char* path;
        bool wantOk;
    };
    // A stall before the head, a stall within the body, and a slow exchange that must survive the
    // same limit.
    const Case cases[] = {{"/no-answer", false}, {"/stops-halfway", false}, {"/trickle", true}};
    // Side by side: each takes a few seconds (libcurl averages the speed over a few seconds).
    std::vector<std::future<Result<Response>>> results;
    for (const Case& c : cases) {
        // launch::async forces a thread for each exchange; without it the call could be put off
        // until get(), and they would run one after the other. All three share one client.
        results.push_back(std::async(std::launch::async, [this, path = c.path] {
            return client->Do(Request{.url = server.Url(path), .stallLimit = 2s});
        }));
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path);
        // 20 s leaves ample room for the 2 s limit but is less than the 30 s after which a Hold
        // lets go by itself, so an exchange that only the handler ended cannot pass.
        ASSERT_EQ(results[i].wait_for(20s), std::future_status::ready);
        Result<Response> r = results[i].get();
        if (c.wantOk) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->body, std::string(40, 'x'));
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Is(kErrStalled)) << r.error().message();
        EXPECT_FALSE(r.error().Is(kErrUnreachable));
    }

    // A whole-exchange time limit that runs out is not a stall.
    Request limited{.url = server.Url("/trickle"), .timeout = 500ms, .stallLimit = 10s};
    Result<Response> r = client->Do(limited);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().Is(kErrStalled)) << r.error().message();
}

// A caller cancels an exchange whose server has gone silent, without waiting for any byte.
TEST_F(HttpClientTest, PollErrorAbortsASilentExchangeWithThatError) {
    server.svr.Get("/silent", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(2s);
        res.set_content("late", "text/plain");
    });
    const auto start = std::chrono::steady_clock::now();
    Request req{.url = server.Url("/silent")};
    req.poll = [&]() -> Result<void> {
        // Fails from 300 ms on, while the server is still silent, so poll has to be called without
        // any data arriving.
        if (std::chrono::steady_clock::now() - start > 300ms) return Error("stop", "cancel");
        return Ok();
    };
    Result<Response> r = client->Do(req);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is("cancel")) << r.error().message();
    // The handler answers after 2 s. Ending before 1.5 s proves that the cancel did not wait for
    // that answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(HttpClientTest, DefaultClientIsOneSharedClient) {
    // Compares the pointers themselves, so two equal but separate clients would not pass.
    EXPECT_EQ(DefaultHttpClient(), DefaultHttpClient());
    Result<Response> r = DefaultHttpClient()->Do(Request{.url = server.Url("/hello")});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "hello");
}

TEST_F(HttpClientTest, ConcurrentRequestsFromSeveralThreads) {
    constexpr int kThreads = 6;
    constexpr int kPerThread = 25;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The threads
        // count successes instead of asserting, and the total is checked after the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Every body is unique, so an answer handed to the wrong thread or request is not
                // counted.
                std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
                Request req{.method = "POST", .url = server.Url("/echo")};
                req.body = body;
                Result<Response> r = client->Do(req);
                if (r && r->status == 200 && r->body == body) ++ok;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(ok.load(), kThreads * kPerThread);
}

// A batch runs on the calling thread, never more than `parallel` exchanges at once over as many
// kept-alive connections, and each exchange's outcome reaches its own `done`.
TEST_F(HttpClientTest, ConcurrentExchangesRunAtMostParallelAtOnceEachWithItsOwnAnswer) {
    std::atomic<int> inFlight{0}, mostInFlight{0};
    server.svr.Get("/slow/(\\d+)", [&](const httplib::Request& req, httplib::Response& res) {
        const int now = ++inFlight;
        // Raises the maximum without a lock. With now = 3 and seen = 1, if another handler stores
        // 2 first, the exchange fails and reloads seen as 2, and the next try stores 3. It stops
        // as soon as seen is at least now.
        for (int seen = mostInFlight; now > seen && !mostInFlight.compare_exchange_weak(seen, now);) {
        }
        {
            std::lock_guard<std::mutex> lock(mu);
            remotePorts.insert(req.remote_port);
        }
        // Keeps each request in the handler long enough for others to overlap with it.
        std::this_thread::sleep_for(20ms);
        // Must come before the answer is sent: the client may start its next exchange on receiving
        // it, and a late decrement could count 4 in flight with a limit of 3.
        --inFlight;
        res.set_content("answer " + std::string(req.matches[1]), "text/plain");
    });
    constexpr int kExchanges = 24;
    constexpr unsigned kParallel = 3;
    const std::thread::id caller = std::this_thread::get_id();
    // This counter, like answers and allOnCaller, is used without a lock. That is sound only
    // because both callbacks run on the calling thread, which allOnCaller verifies.
    int handedOut = 0;
    std::vector<std::string> answers(kExchanges);
    bool allOnCaller = true;
    client->DoConcurrently(
        [&]() -> std::optional<QueuedExchange> {
            allOnCaller = allOnCaller && std::this_thread::get_id() == caller;
            // nullopt tells the client that there are no more exchanges to start.
            if (handedOut == kExchanges) return std::nullopt;
            const int i = handedOut++;
            QueuedExchange exchange;
            exchange.request.url = server.Url("/slow/" + std::to_string(i));
            // i is captured by value because done runs after the lambda that created it has
            // returned.
            exchange.done = [&, i](Result<Response> r) {
                allOnCaller = allOnCaller && std::this_thread::get_id() == caller;
                answers[i] = r ? std::to_string(r->status) + " " + r->body : r.error().message();
            };
            return exchange;
        },
        kParallel);
    for (int i = 0; i < kExchanges; ++i) EXPECT_EQ(answers[i], "200 answer " + std::to_string(i));
    EXPECT_TRUE(allOnCaller);
    EXPECT_LE(mostInFlight.load(), static_cast<int>(kParallel));
    // Without this lower bound, a client that ran the batch one by one would also pass the limit
    // above.
    EXPECT_GE(mostInFlight.load(), 2) << "the exchanges ran one after the other";
    EXPECT_LE(remotePorts.size(), kParallel) << "connections were not kept alive";
}

// Each exchange of a batch ends on its own: a refused connection, a sink that stops and a
// streamed body end their own exchanges only, with the errors Do would give.
TEST_F(HttpClientTest, ConcurrentExchangesFailOneByOne) {
    const int closedPort = cubbo::testsupport::FreePort();
    std::size_t streamed = 0;
    std::vector<Request> requests(4);
    requests[0].url = "http://127.0.0.1:" + std::to_string(closedPort) + "/x";
    requests[1].url = server.Url("/big");
    // Fails on the first chunk, while the next request streams the same route to its end alongside
    // it.
    requests[1].sink = [](std::string_view) -> Result<void> { return Error("stop here", "stop"); };
    requests[2].url = server.Url("/big");
    requests[2].sink = [&](std::string_view chunk) -> Result<void> {
        streamed += chunk.size();
        return Ok();
    };
    requests[3].url = server.Url("/status/404");
    // The outer optional tells an exchange whose done was never called from one that ended with an
    // error.
    std::vector<std::optional<Result<Response>>> outcomes(requests.size());
    std::size_t next = 0;
    client->DoConcurrently(
        [&]() -> std::optional<QueuedExchange> {
            if (next == requests.size()) return std::nullopt;
            const std::size_t i = next++;
            return QueuedExchange{requests[i], [&, i](Result<Response> r) { outcomes[i] = std::move(r); }};
        },
        4);
    ASSERT_TRUE(outcomes[0] && outcomes[1] && outcomes[2] && outcomes[3]);
    ASSERT_FALSE(*outcomes[0]);
    EXPECT_TRUE(outcomes[0]->error().Is(kErrUnreachable)) << outcomes[0]->error().message();
    ASSERT_FALSE(*outcomes[1]);
    EXPECT_TRUE(outcomes[1]->error().Is("stop")) << outcomes[1]->error().message();
    ASSERT_TRUE(*outcomes[2]) << outcomes[2]->error().message();
    EXPECT_EQ((*outcomes[2])->status, 200);
    EXPECT_EQ(streamed, kBigSize);
    // A 404 is an answer, so it arrives as a Response and not as an error.
    ASSERT_TRUE(*outcomes[3]) << outcomes[3]->error().message();
    EXPECT_EQ((*outcomes[3])->status, 404);
    EXPECT_EQ((*outcomes[3])->body, "oops");
}

// A server that stops answering holds up only its own exchange of a batch: the others go on
// through the free place and end before it, and the silent one ends at its stall limit, or when
// its caller cancels it.
TEST_F(HttpClientTest, ASilentServerHoldsUpOnlyItsOwnExchangeOfABatch) {
    for (bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled);
        std::vector<std::optional<Result<Response>>> outcomes(6);
        std::vector<std::chrono::steady_clock::time_point> endedAt(outcomes.size());
        std::size_t next = 0, othersDone = 0;
        client->DoConcurrently(
            [&]() -> std::optional<QueuedExchange> {
                if (next == outcomes.size()) return std::nullopt;
                const std::size_t i = next++;
                QueuedExchange exchange;
                // Exchange 0 takes one of the two places for good, so the five others must pass
                // one after another through the second.
                exchange.request.url = server.Url(i == 0 ? "/no-answer" : "/hello");
                // Cancelled: without any stall limit, so that only the cancel can end it (and
                // libcurl sets no timer that would look at the silent connection).
                exchange.request.stallLimit = cancelled ? 0s : 2s;
                if (i == 0 && cancelled) {
                    exchange.request.poll = [&]() -> Result<void> {
                        // Cancels only once all five others have ended. If the silent exchange
                        // held them up, this condition would never be met.
                        if (othersDone == outcomes.size() - 1) return Error("stop", "cancel");
                        return Ok();
                    };
                }
                exchange.done = [&, i](Result<Response> r) {
                    outcomes[i] = std::move(r);
                    endedAt[i] = std::chrono::steady_clock::now();
                    if (i != 0) ++othersDone;
                };
                return exchange;
            },
            2);
        ASSERT_TRUE(outcomes[0]);
        ASSERT_FALSE(*outcomes[0]);
        EXPECT_TRUE(outcomes[0]->error().Is(cancelled ? "cancel" : kErrStalled))
            << outcomes[0]->error().message();
        for (std::size_t i = 1; i < outcomes.size(); ++i) {
            ASSERT_TRUE(outcomes[i] && *outcomes[i]) << i;
            EXPECT_EQ((*outcomes[i])->body, "hello");
            // Checks the order of endings, which success alone would not show: each of the others
            // must finish before the silent exchange does.
            EXPECT_LT(endedAt[i], endedAt[0]) << "waited for the silent exchange";
        }
    }
}

#ifndef _WIN32  // where libcurl is loaded at run time
// A thread that outlives main (the log forwarder's) may still be making exchanges while the
// process exits: the exit goes through.
TEST(HttpClientAtExit, ExchangesWhileTheProcessExitsDoNotCrashIt) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // bare fork, which is unreliable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(cubbo::testsupport::FreePort()) + "/";
    EXPECT_EXIT(
        {
            // Registered before the first exchange, so it runs once everything made since has
            // been torn down, and gives the thread time for many more exchanges then.
            std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
            std::promise<void> started;
            std::future<void> running = started.get_future();
            std::thread([refused, &started] {
                // Created on the thread itself, so the first exchange, and what it sets up, comes
                // after the exit handler has been registered.
                std::shared_ptr<HttpClient> client = NewCurlHttpClient();
                (void)client->Do(Request{.method = "POST", .url = refused});
                // Signalled only after one complete exchange, so the exit begins with everything
                // an exchange sets up already in place. The thread does not touch started again
                // afterwards.
                started.set_value();
                // Loops until the process ends. The results are dropped because each exchange is
                // expected to be refused; only the exit code matters.
                for (;;) (void)client->Do(Request{.method = "POST", .url = refused});
            }).detach();
            running.wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace cornice::http
