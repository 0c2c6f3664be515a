// The callback handler is checked without a socket first, then the listener on real loopback
// sockets: what it answers, where it listens and how it gives its port back.

#include "cornice/idam/redirect_listener.h"

#include <gtest/gtest.h>
#include <httplib.h>

#ifndef _WIN32
#include <ifaddrs.h>
#endif

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cornice/idam/authenticate.h"
#include "cornice/log/logger.h"
#include "devserver/testsupport/free_port.h"
#include "devserver/testsupport/sockets.h"
#include "devserver/testsupport/raw_http.h"

namespace cornice::idam {
namespace {

const std::string kState = "S-state_value=";

// The start page of a sign-in whose browser has already been sent on.
std::unique_ptr<SignInStart> visitedStart() {
    auto start = std::make_unique<SignInStart>();
    start->path = "/start/key";
    start->authURL = "https://idam.example/authorize?state=S";
    start->visited = true;
    return start;
}

struct HandlerCase {
    std::string name;
    CallbackRequest request;
    int status;
    std::string location;    // for 303
    std::string handedOver;  // empty: nothing handed over
};

TEST(HandleCallback, AnswersAndHandOverByTable) {
    const std::vector<HandlerCase> cases = {
        {"identity service redirect",
         {"GET", "/", "code=abc&state=S-state_value%3D"},
         303,
         "/",
         "abc"},
        {"other state", {"GET", "/", "code=abc&state=other"}, 200, "", ""},
        {"state missing", {"GET", "/", "code=abc"}, 200, "", ""},
        {"state differs only by case",
         {"GET", "/", "code=abc&state=s-STATE_VALUE%3D"},
         200,
         "",
         ""},
        {"empty code", {"GET", "/", "code=&state=S-state_value%3D"}, 200, "", ""},
        {"favicon", {"GET", "/favicon.ico", ""}, 200, "", ""},
        {"follow-up after the 303", {"GET", "/", ""}, 200, "", ""},
        // An error report without our state may come from any page: it must not end the
        // sign-in, whose real answer is still to come.
        {"error report with another state",
         {"GET", "/", "error=access_denied&state=other"},
         200,
         "",
         ""},
        {"error report without a state", {"GET", "/", "error=access_denied"}, 200, "", ""},
        {"error report whose state differs only by case",
         {"GET", "/", "error=access_denied&state=s-STATE_VALUE%3D"},
         200,
         "",
         ""},
        {"empty error report", {"GET", "/", "error=&state=S-state_value%3D"}, 200, "", ""},
        {"code and error: the code counts",
         {"GET", "/", "error=access_denied&code=abc&state=S-state_value%3D"},
         303,
         "/",
         "abc"},
        {"deeper path", {"GET", "/cb/x", "code=abc&state=S-state_value%3D"}, 303, "/cb/", "abc"},
        {"dot segments",
         {"GET", "/a/../b/./c", "code=abc&state=S-state_value%3D"},
         303,
         "/b/",
         "abc"},
        {"no protocol-relative location",
         {"GET", "//evil.example/x", "code=c&state=S-state_value%3D"},
         303,
         "/evil.example/",
         "c"},
        {"escaped bytes stay escaped",
         {"GET", "/a b%?#\xc3\xa9/x", "code=c&state=S-state_value%3D"},
         303,
         "/a%20b%25%3F%23%C3%A9/",
         "c"},
        {"first of several codes",
         {"GET", "/", "code=one&code=two&state=S-state_value%3D"},
         303,
         "/",
         "one"},
        {"plus is a space", {"GET", "/", "code=a+b&state=S-state_value%3D"}, 303, "/", "a b"},
        {"malformed pair skipped",
         {"GET", "/", "x=%zz&code=abc&state=S-state_value%3D"},
         303,
         "/",
         "abc"},
        {"any method", {"POST", "/", "code=abc&state=S-state_value%3D"}, 303, "/", "abc"},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.name);
        CodeHandOver handOver;
        CallbackAnswer a = HandleCallback(c.request, kState, *visitedStart(), handOver);
        EXPECT_EQ(a.status, c.status);
        if (c.status == 303) {
            EXPECT_EQ(a.location, c.location);
            if (c.request.method == "GET") {
                EXPECT_EQ(a.body, "<a href=\"" + c.location + "\">See Other</a>.\n\n");
                EXPECT_EQ(a.contentType, "text/html; charset=utf-8");
            } else {
                EXPECT_EQ(a.body, "");
            }
        } else {
            EXPECT_EQ(a.location, "");
            EXPECT_EQ(a.body, "You can now safely close this tab.");
            EXPECT_EQ(a.body.size(), 34u);
            EXPECT_EQ(a.contentType, "text/plain; charset=utf-8");
        }
        // Whether anything arrived: put a marker; it only fits when the room was empty.
        bool wasEmpty = handOver.TryPut("<marker>");
        auto got = handOver.Wait();
        ASSERT_TRUE(got);
        if (c.handedOver.empty()) {
            EXPECT_TRUE(wasEmpty);
        } else {
            EXPECT_FALSE(wasEmpty);
            EXPECT_EQ(*got, c.handedOver);
        }
    }
}

TEST(HandleCallback, AnErrorWithOurStateEndsTheSignInWithTheRefusal) {
    struct Case {
        std::string name;
        std::string rawQuery;
        std::string cause;  // between the prefixes of the error and of the page
    };
    const std::string longText(300, 'x');
    const std::vector<Case> cases = {
        {"declined", "error=access_denied&state=S-state_value%3D", "access_denied"},
        {"with a description",
         "state=S-state_value%3D&error=access_denied&error_description=The+user+denied+access",
         "access_denied (The user denied access)"},
        {"empty description", "error=server_error&error_description=&state=S-state_value%3D",
         "server_error"},
        // Text from elsewhere reaches terminals and logs: no escape sequences, no line breaks,
        // no invalid UTF-8, and not too much of it.
        {"control characters in the description",
         "error=access_denied&error_description=%1B%5B2J%1B%5D0%3Bowned%07+bye%0D%0Afake%FF%C3%A9&"
         "state=S-state_value%3D",
         // the letter e with an acute accent is kept
         "access_denied ([2J ]0;owned bye fake \xc3\xa9)"},
        {"control characters in the code", "error=%0Aaccess%1B_denied%09&state=S-state_value%3D",
         "access _denied"},
        {"nothing printable in the code", "error=%01%02&state=S-state_value%3D",
         "an error without a name"},
        {"long description", "error=x&error_description=" + longText + "&state=S-state_value%3D",
         "x (" + std::string(200, 'x') + "...)"},
        {"long code", "error=" + longText + "&state=S-state_value%3D",
         std::string(64, 'x') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeHandOver handOver;
        CallbackAnswer a =
            HandleCallback({"GET", "/", c.rawQuery}, kState, *visitedStart(), handOver);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.location, "");
        EXPECT_EQ(a.contentType, "text/plain; charset=utf-8");
        EXPECT_EQ(a.body, kSignInRefusedText + c.cause + kSignInRefusedTextEnd);
        ASSERT_FALSE(handOver.TryPut("<marker>")) << "the sign-in was not ended";
        auto got = handOver.Wait();
        ASSERT_FALSE(got) << "handed over " << *got;
        EXPECT_EQ(got.error().message(), kSignInRefusedError + c.cause + kSignInRefusedNextStep);
    }
}

TEST(HandleCallback, AnErrorAfterTheCodeOrBeforeTheStartPageChangesNothing) {
    const CallbackRequest denied{"GET", "/", "error=access_denied&state=S-state_value%3D"};

    // The code came first: the sign-in goes on with it, and the browser is not told otherwise.
    CodeHandOver coded;
    auto start = visitedStart();
    const CallbackRequest coding{"GET", "/", "code=abc&state=S-state_value%3D"};
    ASSERT_EQ(HandleCallback(coding, kState, *start, coded).status, 303);
    CallbackAnswer late = HandleCallback(denied, kState, *start, coded);
    EXPECT_EQ(late.body, kClosingText);
    auto code = coded.Wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, "abc");

    // Nobody was sent on with the state yet: whoever sends it did not get it from us.
    SignInStart fresh;
    fresh.path = "/start/key";
    CodeHandOver early;
    EXPECT_EQ(HandleCallback(denied, kState, fresh, early).body, kClosingText);
    EXPECT_TRUE(early.TryPut("<marker>")) << "the early error was taken";
}

TEST(HandleCallback, ASecondCodeIsDroppedWithoutWaiting) {
    CodeHandOver handOver;
    auto start = visitedStart();
    const CallbackRequest first{"GET", "/", "code=first&state=S-state_value%3D"};
    const CallbackRequest second{"GET", "/", "code=second&state=S-state_value%3D"};
    EXPECT_EQ(HandleCallback(first, kState, *start, handOver).status, 303);
    // The room is full now; the handler must still answer (this would hang if it waited).
    EXPECT_EQ(HandleCallback(second, kState, *start, handOver).status, 303);
    auto got = handOver.Wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "first");
}

TEST(HandleCallback, TheStartPageLeadsOnOnceAndASecondVisitEndsTheSignIn) {
    SignInStart start;
    start.path = "/start/key";
    start.authURL = "https://idam.example/authorize?state=S-state_value%3D";
    CodeHandOver handOver;

    // A code that arrives before anyone was sent on is nobody's: not handed over.
    const CallbackRequest early{"GET", "/", "code=early&state=S-state_value%3D"};
    EXPECT_EQ(HandleCallback(early, kState, start, handOver).status, 200);
    EXPECT_EQ(HandleCallback({"GET", "/start/other", ""}, kState, start, handOver).status, 200);
    EXPECT_FALSE(start.visited);

    CallbackAnswer first = HandleCallback({"GET", "/start/key", ""}, kState, start, handOver);
    EXPECT_EQ(first.status, 303);
    EXPECT_EQ(first.location, start.authURL);

    CallbackAnswer second = HandleCallback({"GET", "/start/key", ""}, kState, start, handOver);
    EXPECT_EQ(second.status, 410);
    EXPECT_EQ(second.body, kStartReusedText);
    auto ended = handOver.Wait();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message(), kStartReusedError);
}

TEST(CodeHandOver, FailureEndsTheWaitUnlessACodeCameFirst) {
    CodeHandOver failed;
    std::thread t([&] { failed.Fail(Error("listener stopped")); });
    auto r = failed.Wait();
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "listener stopped");

    CodeHandOver coded;
    EXPECT_TRUE(coded.TryPut("abc"));
    EXPECT_FALSE(coded.Fail(Error("late failure")));
    auto c = coded.Wait();
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, "abc");
}

// ---- on real sockets ----

#ifdef _WIN32
// The addresses the machine's own name resolves to stand for its interfaces.
std::string firstNonLoopbackIPv4() {
    cubbo::testsupport::CloseSocket(cubbo::testsupport::NewTCPSocket());  // starts Winsock
    char name[256];
    if (::gethostname(name, sizeof name) != 0) return "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0) return "";
    std::string found;
    for (addrinfo* i = list; i != nullptr && found.empty(); i = i->ai_next) {
        auto* a = reinterpret_cast<sockaddr_in*>(i->ai_addr);
        if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
        found = text;
    }
    ::freeaddrinfo(list);
    return found;
}
#else
std::string firstNonLoopbackIPv4() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        auto* a = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
        if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
        found = text;
    }
    ::freeifaddrs(list);
    return found;
}
#endif

TEST(RedirectListener, ServesTheHandlerOnBothLoopbackAddresses) {
    int port = cubbo::testsupport::FreePort();
    CodeHandOver handOver;
    auto start = visitedStart();
    RedirectListener listener(kState, *start, handOver, NewLoopbackServer);
    ASSERT_TRUE(listener.Start(port));

    httplib::Client v4("127.0.0.1", port);
    auto favicon = v4.Get("/favicon.ico");
    ASSERT_TRUE(favicon);
    EXPECT_EQ(favicon->status, 200);
    EXPECT_EQ(favicon->body, "You can now safely close this tab.");
    EXPECT_EQ(favicon->get_header_value("Content-Type"), "text/plain; charset=utf-8");

    auto wrong = v4.Get("/?code=stolen&state=nope");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 200);
    EXPECT_EQ(wrong->body, "You can now safely close this tab.");

    httplib::Client v6("::1", port);
    auto redirect = v6.Get("/?code=abc&state=S-state_value%3D");
    ASSERT_TRUE(redirect) << "no answer on [::1]";
    EXPECT_EQ(redirect->status, 303);
    EXPECT_EQ(redirect->get_header_value("Location"), "/");
    auto head = v4.Head("/cb/x?code=late&state=S-state_value%3D");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 303);
    EXPECT_EQ(head->get_header_value("Location"), "/cb/");

    auto code = handOver.Wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, "abc");
    ASSERT_TRUE(listener.Shutdown());
}

TEST(RedirectListener, AnErrorRedirectEndsTheWaitOnlyWithOurState) {
    const std::string refusal = "access_denied (The user denied)";
    struct Visit {
        std::string target;
        int status;
        std::string body;  // for 200
    };
    struct Case {
        std::string name;
        std::vector<Visit> visits;  // in order, each a request of its own
        std::string code;           // handed over; empty: the wait ends with the refusal
    };
    const std::vector<Case> cases = {
        {"forged errors, then the identity service's error",
         {{"/?error=access_denied&state=nope", 200, kClosingText},
          {"/?error=access_denied", 200, kClosingText},
          {"/?error=access_denied&error_description=The%20user%20denied&state=S-state_value%3D",
           200, kSignInRefusedText + refusal + kSignInRefusedTextEnd}},
         ""},
        {"forged errors, then the code",
         {{"/?error=access_denied&state=nope", 200, kClosingText},
          {"/?error=access_denied", 200, kClosingText},
          {"/?code=abc&state=S-state_value%3D", 303, ""}},
         "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int port = cubbo::testsupport::FreePort();
        CodeHandOver handOver;
        auto start = visitedStart();
        RedirectListener listener(kState, *start, handOver, NewLoopbackServer);
        ASSERT_TRUE(listener.Start(port));
        httplib::Client browser("127.0.0.1", port);
        for (const Visit& v : c.visits) {
            SCOPED_TRACE(v.target);
            auto r = browser.Get(v.target);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, v.status);
            if (v.status == 200) {
                EXPECT_EQ(r->body, v.body);
            }
        }
        // Waits as the sign-in does, but not for ever when nothing arrives.
        auto waiting = std::async(std::launch::async, [&handOver] { return handOver.Wait(); });
        if (waiting.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            handOver.Fail(Error("the wait did not end"));
        }
        auto got = waiting.get();
        if (c.code.empty()) {
            ASSERT_FALSE(got) << "handed over " << *got;
            EXPECT_EQ(got.error().message(),
                      kSignInRefusedError + refusal + kSignInRefusedNextStep);
        } else {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, c.code);
        }
        ASSERT_TRUE(listener.Shutdown());
    }
}

TEST(RedirectListener, ListensOnLoopbackOnly) {
    std::string external = firstNonLoopbackIPv4();
    if (external.empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    int port = cubbo::testsupport::FreePort();
    CodeHandOver handOver;
    auto start = visitedStart();
    RedirectListener listener(kState, *start, handOver, NewLoopbackServer);
    ASSERT_TRUE(listener.Start(port));

    httplib::Client outside(external, port);
    outside.set_connection_timeout(2);
    auto r = outside.Get("/favicon.ico");
    EXPECT_FALSE(r) << "the listener answered on " << external;
    httplib::Client inside("127.0.0.1", port);
    EXPECT_TRUE(inside.Get("/favicon.ico"));
    ASSERT_TRUE(listener.Shutdown());
}

// Collects what the process-wide logger writes while it lives.
class RecordedLog : public log::Writer {
  public:
    static std::shared_ptr<RecordedLog> Install() {
        auto w = std::make_shared<RecordedLog>();
        log::LoggerOptions options;
        options.Writer = w;
        log::SetupLogger(&options);
        return w;
    }
    ~RecordedLog() override = default;
    Result<void> Write(std::string_view bytes) override {
        std::lock_guard<std::mutex> lock(mtx_);
        text_.append(bytes);
        return Ok();
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mtx_);
        return text_;
    }

  private:
    std::mutex mtx_;
    std::string text_;
};

TEST(RedirectListener, APortInUseIsAnErrorWhateverTheHolderAllows) {
    auto recorded = RecordedLog::Install();
    for (bool reusePort : {false, true}) {
        SCOPED_TRACE(reusePort ? "holder allows port sharing" : "plain holder");
        int port = cubbo::testsupport::FreePort();
        cubbo::testsupport::PortHolder holder(port, reusePort);
        ASSERT_TRUE(holder.bound());
        CodeHandOver handOver;
        auto start = visitedStart();
        RedirectListener listener(kState, *start, handOver, NewLoopbackServer);
        auto r = listener.Start(port);
        ASSERT_FALSE(r);
        const std::string want =
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: " + cubbo::testsupport::AddressInUseText();
        EXPECT_EQ(r.error().message(), want);
        EXPECT_NE(recorded->Text().find("ERR idam: could not startup local http server err=\"" +
                                        want + "\""),
                  std::string::npos)
            << recorded->Text();
    }
    log::SetupLogger();
}

TEST(RedirectListener, ShutdownGivesThePortBack) {
    int port = cubbo::testsupport::FreePort();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CodeHandOver handOver;
        auto start = visitedStart();
        RedirectListener listener(kState, *start, handOver, NewLoopbackServer);
        ASSERT_TRUE(listener.Start(port));
        httplib::Client c("127.0.0.1", port);
        c.set_keep_alive(true);
        ASSERT_TRUE(c.Get("/"));  // leaves an idle kept-alive connection behind
        ASSERT_TRUE(listener.Shutdown());
    }
}

TEST(RedirectListener, HostileClientsNeitherStallTheRedirectNorFillTheMemory) {
    int port = cubbo::testsupport::FreePort();
    CodeHandOver handOver;
    auto start = visitedStart();
    RedirectListener listener(kState, *start, handOver, NewLoopbackServer);
    ASSERT_TRUE(listener.Start(port));

    // Another local process opens 40 connections and sends part of a request on each.
    std::vector<std::unique_ptr<cubbo::testsupport::RawHttpConnection>> slow;
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<cubbo::testsupport::RawHttpConnection>(port));
        ASSERT_TRUE(slow.back()->Send("GET /?code=x HTTP/1.1\r\nHo"));
    }
    // A 400 MB body is refused as soon as it is announced, and the listener keeps going.
    cubbo::testsupport::RawHttpConnection huge(port);
    ASSERT_TRUE(huge.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 419430400\r\n\r\n"));
    auto refused = huge.ReadAnswer(std::chrono::seconds(5));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);

    // The browser's redirect is still answered at once.
    const auto started = std::chrono::steady_clock::now();
    httplib::Client browser("127.0.0.1", port);
    browser.set_read_timeout(10, 0);
    auto redirect = browser.Get("/?code=abc&state=S-state_value%3D");
    ASSERT_TRUE(redirect) << "no answer while slow clients hang on";
    EXPECT_EQ(redirect->status, 303);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    auto code = handOver.Wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, "abc");
    ASSERT_TRUE(listener.Shutdown());
}

}  // namespace
}  // namespace cornice::idam
