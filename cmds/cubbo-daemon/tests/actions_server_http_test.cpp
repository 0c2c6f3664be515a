// The actions server as a client sees it, over a real loopback socket. The clone itself is a
// small stand-in here that creates the folder; the end-to-end tests use the real clone.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cmds/cubbo-daemon/actions_server.h"
#include "services/appconfig/token_file.h"
#include "services/cubbo/server_url.h"
#include "services/repository/clone.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;
using services::cubbo::kDefaultServerURL;

// Fixture that runs the real ActionsServer on a loopback port with hooks that only record or
// imitate their work. The hooks run on the server's threads; tests steer them through the fields
// at the end and read the recorded calls under mutex_.
class ActionsServerHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side out of each other's
        // folders. Process ids come round again, so a leftover folder is removed first.
        assetsDir_ = fs::temp_directory_path() /
                     ("actions-http-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(assetsDir_);
        fs::create_directories(assetsDir_);

        ActionsServerHooks hooks;
        // Compares whole strings, so a URL passes only in exactly this form, after the server has
        // cut its suffix. ServerUrlSuffixRules relies on that.
        hooks.isTrustedServer = [](const std::string& url) {
            return url == kDefaultServerURL || url == "http://trusted.example:1";
        };
        // Steps in a fixed order: record the URL, then throw, then report a missing token, then
        // hand out the cloner. A URL is therefore recorded even when the service fails, and an
        // empty list proves that the request was refused earlier.
        hooks.startCubboService =
            [this](const std::string& url) -> cornice::Result<ActionsServerHooks::Cloner> {
            {
                // Held for this one line only, so that a slow clone does not block the hooks of
                // other requests.
                std::lock_guard lock(mutex_);
                servicesStarted_.push_back(url);
            }
            // The text stands for details a page must not see;
            // AFailureInsideTheActionIsAPlainInternalError searches the headers for it.
            if (throwFromService_) throw std::runtime_error("internal detail /home/u/.ferrovale");
            if (!haveToken_) {
                return cornice::Error("no token found, you need to login first",
                                      services::appconfig::kNoTokenTag);
            }
            return ActionsServerHooks::Cloner(
                [this](const std::string& root, const std::string&) -> cornice::Result<void> {
                    // Fails before the folder is made, as a server's refusal would.
                    if (!cloneFailure_.empty()) return cornice::Error(cloneFailure_);
                    std::error_code ec;
                    // create_directory returns false for a folder that is already there, without
                    // setting an error. Check and creation are one step, so of two requests for
                    // the same name exactly one gets past this line.
                    if (!fs::create_directory(root, ec)) {
                        return cornice::Error("'" + root + "' already exists",
                                              services::repository::kErrAlreadyExists);
                    }
                    std::ofstream(fs::path(root) / "file.txt") << "content";
                    // The wait comes after the folder is made, so a second request for the name
                    // finds it while the first is still at work.
                    if (cloneDelay_.count() > 0) std::this_thread::sleep_for(cloneDelay_);
                    return cornice::Ok();
                });
        };
        hooks.localAssetsDir = [this]() -> cornice::Result<std::string> {
            return assetsDir_.string();
        };
        hooks.openURL = [this](const std::string& url) -> cornice::Result<void> {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            return cornice::Ok();
        };
        server_ = std::make_unique<ActionsServer>(hooks);
        cornice::Result<int> port = server_->Bind("127.0.0.1", 0);
        ASSERT_TRUE(port) << port.error().message();
        port_ = *port;
        // Serve blocks, so it runs beside the test. Everything it uses is set up by now.
        thread_ = std::thread([this] { (void)server_->Serve(); });
    }

    void TearDown() override {
        // Stop lets Serve return, and only then can the join end. The folder goes last, when the
        // serving thread no longer runs.
        server_->Stop();
        thread_.join();
        fs::remove_all(assetsDir_);
    }

    // Sends bytes on a new connection and returns everything the server wrote until it closed.
    std::string rawExchange(const std::string& request) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // An empty answer stands for "no connection"; callers compare the status line, so it fails
        // their checks.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return "";
        }
        (void)::send(fd, request.data(), request.size(), 0);
        std::string answer;
        char buffer[4096];
        ssize_t n;
        // recv returns 0 once the server has closed the connection, and that ends the loop. The
        // request must ask for "Connection: close", or this would wait for as long as the server
        // keeps the connection open.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return answer;
    }

    // A new client for each call, so threads can send at the same time without sharing a
    // connection. It reads only port_, which no longer changes after SetUp.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(30, 0);
        return c;
    }

    // Lists the header's lines one by one, in order. get_header_value gives just one of them and
    // would hide a header that was sent twice.
    std::vector<std::string> headerValues(const httplib::Result& r, const std::string& name) {
        std::vector<std::string> values;
        auto range = r->headers.equal_range(name);
        for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
        return values;
    }

    fs::path assetsDir_;
    // Atomic because the server's threads read it while the test's thread may write it.
    std::atomic<bool> haveToken_{true};
    std::atomic<bool> throwFromService_{false};
    // This and cloneFailure_ have no lock: set them before the first request is sent.
    std::chrono::milliseconds cloneDelay_{0};
    std::string cloneFailure_;  // the clone fails with this text when not empty
    // Guards the two lists below. Do not hold it while waiting for an answer: the hooks take it
    // too, and the request would never finish.
    std::mutex mutex_;
    std::vector<std::string> servicesStarted_;
    std::vector<std::string> opened_;
    std::unique_ptr<ActionsServer> server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(ActionsServerHttp, CloneSucceedsAndOpensTheFolder) {
    auto r = client().Post("/clone_asset",
                           R"({"name":"Chair","serverUrl":"http://127.0.0.1:8080/query"})",
                           "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"Message\":\"success\"}\n");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_TRUE(fs::exists(assetsDir_ / "Chair" / "file.txt"));
    std::lock_guard lock(mutex_);
    // The service gets the URL without "/query", and the folder is opened once, after the clone.
    EXPECT_EQ(servicesStarted_, std::vector<std::string>{"http://127.0.0.1:8080"});
    EXPECT_EQ(opened_, std::vector<std::string>{"file://" + (assetsDir_ / "Chair").string()});
}

TEST_F(ActionsServerHttp, ServerUrlSuffixRules) {
    struct Case {
        std::string serverUrl;
        std::string reached;  // empty: refused before any service is built
    };
    const std::vector<Case> cases = {
        {"http://trusted.example:1/query", "http://trusted.example:1"},
        {"http://trusted.example:1", "http://trusted.example:1"},
        {"/query", kDefaultServerURL},
        {"", kDefaultServerURL},
        {"http://trusted.example:1/", "http://trusted.example:1"},
        {"http://trusted.example:1//query", "http://trusted.example:1"},
        {"http://trusted.example:1/query/", ""},       // slash after /query: not removed
        {"http://trusted.example:1/query/query", ""},  // only the last one goes
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverUrl);
        {
            // The lock ends with this block, before the request, whose hook needs it.
            std::lock_guard lock(mutex_);
            servicesStarted_.clear();
        }
        // A new name each round, since a folder left by an earlier one would turn the expected 200
        // into a 500.
        const std::string name = "asset" + std::to_string(n++);
        auto r = client().Post("/clone_asset",
                               "{\"name\":\"" + name + "\",\"serverUrl\":\"" + c.serverUrl + "\"}",
                               "application/json");
        ASSERT_TRUE(r);
        std::lock_guard lock(mutex_);
        if (c.reached.empty()) {
            EXPECT_EQ(r->status, 403);
            EXPECT_TRUE(servicesStarted_.empty());
            EXPECT_FALSE(fs::exists(assetsDir_ / name));
        } else {
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(servicesStarted_, std::vector<std::string>{c.reached});
        }
    }
}

TEST_F(ActionsServerHttp, FailureTable) {
    // A folder the user already has: the row "existing folder" asks for its name and must leave
    // its file alone.
    fs::create_directory(assetsDir_ / "Existing");
    std::ofstream(assetsDir_ / "Existing" / "mine.txt") << "keep";
    struct Case {
        std::string label, method, path, contentType, body;
        int status;
        // Empty means that the body is not compared, only the status and the headers.
        std::string body_expected;
    };
    // Rows without a serverUrl go to the default server, which the fixture trusts, so no 403 gets
    // in the way. In the backslash row the JSON text a\\b is read as a\b, with one backslash. A
    // path must match to the letter: a closing slash or a capital gives 404, not 405.
    const std::vector<Case> cases = {
        {"unsupported type", "POST", "/clone_asset", "text/plain", "x", 415,
         "{\"message\":\"Unsupported Media Type\"}\n"},
        {"bad json", "POST", "/clone_asset", "application/json", "{", 400,
         "{\"message\":\"unexpected EOF\"}\n"},
        {"dot name", "POST", "/clone_asset", "application/json", R"({"name":".."})", 400, ""},
        {"slash name", "POST", "/clone_asset", "application/json", R"({"name":"a/b"})", 400, ""},
        {"backslash name", "POST", "/clone_asset", "application/json", R"({"name":"a\\b"})", 400,
         ""},
        {"existing folder", "POST", "/clone_asset", "application/json", R"({"name":"Existing"})",
         500, "{\"message\":\"Internal Server Error\"}\n"},
        {"empty body: no name", "POST", "/clone_asset", "", "", 400,
         "{\"message\":\"invalid asset name: it is empty\"}\n"},
        {"GET", "GET", "/clone_asset", "", "", 405, "{\"message\":\"Method Not Allowed\"}\n"},
        {"DELETE", "DELETE", "/clone_asset", "", "", 405, "{\"message\":\"Method Not Allowed\"}\n"},
        {"other path", "POST", "/clone_asset/", "application/json", "{}", 404,
         "{\"message\":\"Not Found\"}\n"},
        {"letter case", "GET", "/Clone_Asset", "", "", 404, "{\"message\":\"Not Found\"}\n"},
        {"pretty", "GET", "/nowhere?pretty", "", "", 404, "{\n  \"message\": \"Not Found\"\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        httplib::Headers headers{{"Origin", "http://page.example"}};
        if (!c.contentType.empty()) headers.emplace("Content-Type", c.contentType);
        auto cl = client();
        httplib::Result r = c.method == "GET" ? cl.Get(c.path, headers)
                            : c.method == "DELETE"
                                ? cl.Delete(c.path, headers)
                                : cl.Post(c.path, headers, c.body, c.contentType);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        if (!c.body_expected.empty()) {
            EXPECT_EQ(r->body, c.body_expected);
        }
        // Every row must carry this header, or a page could not read why it was refused. Vary must
        // be there exactly once.
        EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(headerValues(r, "Vary"), std::vector<std::string>{"Origin"});
        if (c.status == 405) {
            EXPECT_EQ(r->get_header_value("Allow"), "OPTIONS, POST");
        }
    }
    // A failed clone must not clean up a folder it did not make.
    EXPECT_TRUE(fs::exists(assetsDir_ / "Existing" / "mine.txt"));
    // "Existing" is the single entry, so no row of the table created anything.
    EXPECT_EQ(std::distance(fs::directory_iterator(assetsDir_), fs::directory_iterator()), 1);
}

TEST_F(ActionsServerHttp, NoTokenAnswers500AndCreatesNothing) {
    haveToken_ = false;
    auto r = client().Post("/clone_asset", R"({"name":"Chair"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    // The page does not learn that a login is needed; it gets the same text as for other internal
    // failures.
    EXPECT_EQ(r->body, "{\"message\":\"Internal Server Error\"}\n");
    EXPECT_FALSE(fs::exists(assetsDir_ / "Chair"));
}

// The page gets the fixed answer; the daemon's output gets the whole cause in one line, even
// when it is a server's list of errors with terminal escapes in it.
TEST_F(ActionsServerHttp, AnUnknownCauseIsOneLineOfTheOutput) {
    // A newline in the middle and an escape character become a space each, and the newline at the
    // end is dropped. That gives "bad thing second error [2J": one line that cannot steer a
    // terminal.
    cloneFailure_ = "graphql: bad thing\nsecond error\x1b[2J\n";
    // Redirects the output of the whole process, so lines written by the server's threads are
    // caught as well.
    testing::internal::CaptureStdout();
    auto r = client().Post("/clone_asset", R"({"name":"Chair"})", "application/json");
    // Taken before the first ASSERT, which would leave the test at once with the capture still
    // running.
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "{\"message\":\"Internal Server Error\"}\n");
    EXPECT_EQ(output,
              "clone of 'Chair' for a web page failed: graphql: bad thing second error [2J\n");
}

TEST_F(ActionsServerHttp, PreflightWithAndWithoutOrigin) {
    auto cl = client();
    auto r =
        cl.Options("/clone_asset", {{"Origin", "http://page.example"},
                                    {"Access-Control-Request-Method", "POST"},
                                    {"Access-Control-Request-Headers", "content-type,x-extra"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
    // A fixed list for all paths; what this path really accepts is in Allow. The headers the page
    // asked for are sent back as they came.
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"),
              "GET,HEAD,PUT,PATCH,POST,DELETE");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "content-type,x-extra");
    EXPECT_EQ(r->get_header_value("Allow"), "OPTIONS, POST");
    EXPECT_EQ(headerValues(r, "Vary"),
              (std::vector<std::string>{"Origin", "Access-Control-Request-Method",
                                        "Access-Control-Request-Headers"}));

    // Without an Origin no header for pages is sent, and an unknown path has no Allow. The answer
    // is still 204, not 404.
    auto bare = cl.Options("/elsewhere");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 204);
    EXPECT_FALSE(bare->has_header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(bare->has_header("Allow"));
    EXPECT_EQ(headerValues(bare, "Vary"), std::vector<std::string>{"Origin"});
}

TEST_F(ActionsServerHttp, HeadHasNoBody) {
    auto r = client().Head("/clone_asset");
    ASSERT_TRUE(r);
    // HEAD is refused as GET is, but its answer carries no body, so the reason shows only in the
    // status and in Allow.
    EXPECT_EQ(r->status, 405);
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(r->get_header_value("Allow"), "OPTIONS, POST");
}

TEST_F(ActionsServerHttp, ForeignHostIsRefused) {
    // Raw requests, so that the Host line is exactly what a rebinding page would send.
    const auto send = [this](const std::string& hostLine) {
        // "Connection: close" in the request below makes the server end the connection, which
        // rawExchange waits for.
        const std::string body = R"({"name":"Chair"})";
        const std::string request =
            "POST /clone_asset HTTP/1.1\r\n" + hostLine +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        return rawExchange(request);
    };
    // A foreign name with the right port, the right address with a wrong port, and no Host line at
    // all.
    for (const std::string& host : std::vector<std::string>{
             "Host: evil.example:" + std::to_string(port_) + "\r\n", "Host: 127.0.0.1:1\r\n", ""}) {
        SCOPED_TRACE(host);
        // The first 12 characters are the protocol, a blank and the status: "HTTP/1.1 403".
        EXPECT_EQ(send(host).substr(0, 12), "HTTP/1.1 403");
    }
    EXPECT_FALSE(fs::exists(assetsDir_ / "Chair"));
    {
        std::lock_guard lock(mutex_);
        EXPECT_TRUE(servicesStarted_.empty());
    }
    // The same request with an accepted host succeeds, so the refusals above came from the Host
    // line and nothing else.
    EXPECT_EQ(send("Host: localhost:" + std::to_string(port_) + "\r\n").substr(0, 12),
              "HTTP/1.1 200");
}

TEST_F(ActionsServerHttp, SameNameTwiceAtOnceGivesOneSuccess) {
    // Long enough for the two clones to overlap, with the OPTIONS request sent while they run.
    cloneDelay_ = std::chrono::milliseconds(200);
    std::atomic<int> successes{0}, failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            auto r = client().Post("/clone_asset", R"({"name":"Twice"})", "application/json");
            // The threads only count; the checks follow after the join. A request without an
            // answer counts as neither, so it makes the totals wrong.
            if (r && r->status == 200) ++successes;
            if (r && r->status == 500) ++failures;
        });
    }
    // A slow clone does not keep other requests waiting.
    auto quick = client().Options("/clone_asset");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->status, 204);
    for (auto& t : threads) t.join();
    // Which thread wins is open, but create_directory lets only one through. The folder stays, so
    // the result is the same if the requests happen to run one after the other.
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, 1);
}

TEST_F(ActionsServerHttp, AFailureInsideTheActionIsAPlainInternalError) {
    throwFromService_ = true;
    auto r = client().Post("/clone_asset", {{"Origin", "http://page.example"}},
                           R"({"name":"Chair"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "{\"message\":\"Internal Server Error\"}\n");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
    // Looks at each header, since httplib may pass on the text of an exception in EXCEPTION_WHAT.
    // Neither that header nor the text may reach the page.
    for (const auto& [name, value] : r->headers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(value.find("internal detail"), std::string::npos);
        EXPECT_NE(name, "EXCEPTION_WHAT");
    }
    EXPECT_FALSE(fs::exists(assetsDir_ / "Chair"));
}

}  // namespace
}  // namespace cubbo_daemon
