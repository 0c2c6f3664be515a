// The sign-in's building blocks on their own, then whole sign-ins against the reference
// server's identity service: with a scripted client that follows the redirects, and with a real
// headless browser opened through xdg-open's $BROWSER convention.

#include "cornice/idam/authenticate.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "cornice/idam/redirect_listener.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/free_port.h"
#include "devserver/testsupport/scoped_env.h"
#include "devserver/testsupport/sockets.h"

namespace cornice::idam {
namespace {

namespace fs = std::filesystem;
using cubbo::testsupport::DevServer;
using cubbo::testsupport::DevServerOptions;
using cubbo::testsupport::FreePort;
using cubbo::testsupport::ScopedEnv;

// Letters, digits and hyphens come through form encoding unchanged, so the expected URLs below can
// spell this ID exactly as it stands here.
const char* kClientID = "kkcdtlczt-ojhjrie-uczr-i3";

// The fallback applies when the variable is unset. A variable that is set but empty is not a null
// pointer, so it yields an empty secret.
std::string devClientSecret() {
    const char* s = std::getenv("CUBBO_IDAM_CLIENT_SECRET");
    return s != nullptr ? s : "cubbo-dev-secret";
}

// ---- building blocks ----

bool isBase64URL(const std::string& s) {
    // Padding counts as a failure here, so callers cut a trailing "=" off first. The cast matters
    // because std::isalnum is undefined for negative char values. An empty string passes.
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return true;
}

// The length follows from base64: 128 bytes make 42 full groups of three and two bytes over, so 43
// groups of four characters, 172 in all, the last of them a single "=".
TEST(SignInState, Is172PaddedBase64URLCharactersAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto state = NewSignInState();
        ASSERT_TRUE(state) << state.error().message();
        ASSERT_EQ(state->size(), 172u);
        EXPECT_EQ(state->back(), '=');
        EXPECT_TRUE(isBase64URL(state->substr(0, 171))) << *state;
        seen.insert(*state);
    }
    // The set drops duplicates, so it reaches eight entries when no two of the eight states are
    // equal.
    EXPECT_EQ(seen.size(), 8u);
}

// Checks the challenge against a published pair first, then checks that a fresh pair belongs
// together. A verifier of 43 characters is what 32 bytes take in base64url without padding.
TEST(PKCE, ChallengeIsS256OfTheVerifier) {
    // The example of RFC 7636, appendix B.
    auto example = PKCEChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    ASSERT_TRUE(example) << example.error().message();
    EXPECT_EQ(*example, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto a = NewPKCEPair();
    auto b = NewPKCEPair();
    // Both results must hold a value before the lines below dereference them, hence ASSERT and not
    // EXPECT.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->verifier.size(), 43u);
    EXPECT_TRUE(isBase64URL(a->verifier));
    EXPECT_EQ(a->challenge, *PKCEChallengeS256(a->verifier));
    EXPECT_NE(a->verifier, b->verifier);
}

// The expected strings pin the whole URL: parameter order, escaping, and the character that joins
// the query to the configured address.
TEST(AuthCodeURL, SortedFormEncodedParametersAfterQuestionMarkOrAmpersand) {
    struct Case {
        std::string authURL;
        std::string clientID;
        FormValues extra;
        std::string want;
    };
    // The end that all the cases share, since these keys sort after client_id and code_challenge.
    // The port is written out, so changing kRedirectPort means changing this text too. The state
    // "st=" shows up as "st%3D".
    const std::string tail =
        "redirect_uri=http%3A%2F%2Flocalhost%3A56771&response_type=code&scope=openid&state=st%3D";
    // In order: a plain address gets "?"; one that already has a query gets "&"; a space becomes
    // "+" and a slash "%2F" while "~._-" stay as they are; extra parameters are sorted in among
    // the standard ones, not appended.
    const std::vector<Case> cases = {
        {"https://idam.example/idam/authorize/v3",
         kClientID,
         {},
         "https://idam.example/idam/authorize/v3?client_id=kkcdtlczt-ojhjrie-uczr-i3&" + tail},
        {"https://idam.example/authorize?tenant=a",
         kClientID,
         {},
         "https://idam.example/authorize?tenant=a&client_id=kkcdtlczt-ojhjrie-uczr-i3&" + tail},
        {"https://idam.example/a",
         "id with space/slash~._-",
         {},
         "https://idam.example/a?client_id=id+with+space%2Fslash~._-&" + tail},
        {"https://idam.example/a",
         "c",
         {{"code_challenge", {"E9M-c_M"}}, {"code_challenge_method", {"S256"}}},
         "https://idam.example/a?client_id=c&code_challenge=E9M-c_M&code_challenge_method=S256&" +
             tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authURL + " " + c.clientID);
        OAuth2Config config;
        config.ClientID = c.clientID;
        config.Endpoint.AuthURL = c.authURL;
        config.RedirectURL = RedirectURLForPort(kRedirectPort);
        config.Scopes = {"openid"};
        EXPECT_EQ(AuthCodeURL(config, "st=", c.extra), c.want);
    }
}

// The 171 base64url characters need no escaping and the one "=" becomes the three characters
// "%3D", so 171 + 3 = 174.
TEST(AuthCodeURL, TheStateTakes174CharactersOnceEncoded) {
    auto state = NewSignInState();
    ASSERT_TRUE(state);
    OAuth2Config config;
    config.ClientID = kClientID;
    config.Endpoint.AuthURL = "https://idam.example/idam/authorize/v3";
    std::string url = AuthCodeURL(config, *state);
    std::size_t at = url.find("state=");
    ASSERT_NE(at, std::string::npos);
    // Skips the six characters of "state=" and takes the rest of the URL as the value. That works
    // because state sorts last; a parameter sorting after it would end up in this string.
    std::string encoded = url.substr(at + 6);
    EXPECT_EQ(encoded.size(), 174u);
    EXPECT_EQ(encoded.substr(171), "%3D");
    EXPECT_EQ(encoded.substr(0, 171), state->substr(0, 171));
}

TEST(ProductionEndpoint, BareHostMeansHTTPSAndBaseURLsAreKept) {
    struct Case {
        std::string setting, authURL, tokenURL;
    };
    // The last case shows that a trailing slash on the setting is not doubled when the path is
    // added.
    const std::vector<Case> cases = {
        {"idam.example.com", "https://idam.example.com/idam/authorize/v3",
         "https://idam.example.com/idam/token/v4"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/idam/authorize/v3",
         "http://127.0.0.1:8080/idam/token/v4"},
        {"https://idam.example.com/", "https://idam.example.com/idam/authorize/v3",
         "https://idam.example.com/idam/token/v4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Endpoint e = ProductionEndpoint(c.setting);
        EXPECT_EQ(e.AuthURL, c.authURL);
        EXPECT_EQ(e.TokenURL, c.tokenURL);
        EXPECT_EQ(e.AuthStyle, AuthStyleAutoDetect);
    }
}

// Type and TokenType are different things: the first is the fixed word "token", the second is
// whatever the identity service answered. An answer without a refresh token or expiry must leave
// both empty, not filled with a default.
TEST(TokenFromSignIn, CombinesTheAnswerWithTheConfiguration) {
    ClientConfig config{"client", Endpoint{"https://i/a", "https://i/t", AuthStyleInHeader},
                        "secret"};
    OAuthToken answer{"access", "Bearer", "", Time{}};
    Token t = TokenFromSignIn(config, answer);
    EXPECT_EQ(t.Type, "token");
    EXPECT_EQ(t.ClientID, "client");
    EXPECT_EQ(t.AuthURL, "https://i/a");
    EXPECT_EQ(t.TokenURL, "https://i/t");
    EXPECT_EQ(t.AccessToken, "access");
    EXPECT_EQ(t.TokenType, "Bearer");
    EXPECT_EQ(t.RefreshToken, "");
    EXPECT_TRUE(t.Expiry.IsZero());
    EXPECT_EQ(t.ClientSecret, "secret");
}

// ---- whole sign-ins ----

// "scheme://host:port" and "/path?query" of an absolute URL.
std::pair<std::string, std::string> splitURL(const std::string& url) {
    std::size_t slash = url.find('/', url.find("://") + 3);
    if (slash == std::string::npos) return {url, "/"};
    return {url.substr(0, slash), url.substr(slash)};
}

std::string queryOf(const std::string& url) {
    std::size_t q = url.find('?');
    return q == std::string::npos ? "" : url.substr(q + 1);
}

// GETs url and follows every redirect, as a browser would; returns the final answer's body.
Result<std::string> follow(const std::string& url) {
    auto [base, target] = splitURL(url);
    httplib::Client client(base);
    // httplib does not follow redirects unless told to. locationOf, getStatus and decide rely on
    // that default to see the redirect itself.
    client.set_follow_location(true);
    auto r = client.Get(target);
    // The result is false when no answer arrived at all. An answer with an error status still
    // counts, and its body is returned.
    if (!r) return Error("scripted browser: " + httplib::to_string(r.error()));
    return r->body;
}

// Where a URL redirects to (one GET, not followed): the authorisation URL behind a sign-in's
// start URL, for a scripted browser that needs to see it.
Result<std::string> locationOf(const std::string& url) {
    // When url is a sign-in's start URL, this GET is its first visit. It uses the link up: a code
    // sent afterwards can be accepted, and one more GET of the same URL ends the sign-in.
    auto [base, target] = splitURL(url);
    httplib::Client client(base);
    auto r = client.Get(target);
    if (!r) return Error("request failed: " + httplib::to_string(r.error()));
    if (r->status != 303) return Error("no redirect but " + std::to_string(r->status));
    return r->get_header_value("Location");
}

// Any status counts as success, including 410; an error means that there was no answer. The body
// is written just in the first case, so a caller's string keeps its old content when the request
// fails.
Result<int> getStatus(const std::string& url, std::string* body = nullptr) {
    auto [base, target] = splitURL(url);
    httplib::Client client(base);
    auto r = client.Get(target);
    if (!r) return Error("request failed: " + httplib::to_string(r.error()));
    if (body != nullptr) *body = r->body;
    return r->status;
}

// Runs a complete sign-in against a reference server, with the test's openURL callback playing the
// browser. The callback runs on the sign-in's task while the test thread waits in Run, so what a
// callback stores in the test's locals can be read without a lock once Run has returned.
class SignInTest : public ::testing::Test {
  protected:
    // Must run before Config or QueryStatusWith, which dereference server_. Tests whose sign-in
    // ends before it needs the identity service skip it and build their configuration by hand.
    void StartServer(DevServerOptions options = {}) { server_ = DevServer::Start(options); }

    ClientConfig Config() const {
        return ClientConfig{kClientID, ProductionEndpoint(server_->url()), devClientSecret()};
    }

    // Runs the sign-in on its own task. A sign-in has no time limit, so a broken test would
    // hang: after a minute the watchdog opens the start URL twice, which ends the sign-in with
    // an error the test then reports.
    Result<Token> Run(const ClientConfig& config, SignInOptions options) {
        options.newServer = NewLoopbackServer;
        // Taken by value before openURL is replaced: the wrapper has to call the test's own
        // callback, and looking it up in options later would find the wrapper itself.
        auto inner = options.openURL;
        options.openURL = [this, inner](const std::string& url) {
            {
                // The URL is stored before the callback runs, so the watchdog has it even if the
                // callback hangs. The lock is released first, or the watchdog would then block on
                // it as well.
                std::lock_guard<std::mutex> lock(mtx_);
                startURL_ = url;
            }
            return inner(url);
        };
        // The async policy is needed for the time limit. A deferred task would make wait_for
        // return at once with a status other than timeout, and get() would then run the sign-in on
        // this thread with no watchdog.
        auto task = std::async(std::launch::async,
                               [config, options] { return config.Authenticate(options); });
        if (task.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
            std::string url;
            {
                std::lock_guard<std::mutex> lock(mtx_);
                url = startURL_;
            }
            ADD_FAILURE() << "the sign-in did not end within a minute";
            // Two visits cover both situations. If the browser never came, the first is merely
            // redirected and the second ends the sign-in; if it did come, the first already ends
            // it. The answers do not matter, so they are discarded.
            for (int visit = 0; visit < 2; ++visit) (void)getStatus(url);
        }
        return task.get();
    }

    std::string StartURL() {
        std::lock_guard<std::mutex> lock(mtx_);
        return startURL_;
    }

    // Whether the reference server accepts the access token on its GraphQL endpoint.
    int QueryStatusWith(const Token& token) {
        // Asking for __typename works on any GraphQL schema, so the status depends on the token
        // and not on the server's data.
        httplib::Client client(server_->url());
        httplib::Headers headers = {{"Authorization", "Bearer " + token.AccessToken}};
        auto r =
            client.Post("/query", headers, R"({"query":"{ __typename }"})", "application/json");
        // No answer at all becomes -1, which no HTTP status can equal, so a comparison with 200
        // fails with a telling number.
        return r ? r->status : -1;
    }

    std::unique_ptr<DevServer> server_;
    // Guards startURL_, which the sign-in's task writes and the test thread reads.
    std::mutex mtx_;
    std::string startURL_;
};

TEST_F(SignInTest, APortInUseEndsTheSignInBeforeTheBrowserOpens) {
    int port = FreePort();
    // Declared before the listener because RedirectListener keeps references to both. Locals are
    // destroyed in reverse order, so the listener goes first.
    CodeHandOver otherHandOver;
    SignInStart otherStart;
    RedirectListener other("other", otherStart, otherHandOver, NewLoopbackServer);  // an earlier sign-in listening
    ASSERT_TRUE(other.Start(port));

    bool opened = false;
    SignInOptions options;
    options.port = port;
    options.openURL = [&](const std::string&) {
        opened = true;
        return Result<void>();
    };
    // Nothing needs to answer at this address: the sign-in ends when the port cannot be opened,
    // before any request to the identity service.
    ClientConfig config{kClientID, ProductionEndpoint("http://127.0.0.1:1"), "secret"};
    auto r = Run(config, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "listen tcp 127.0.0.1:" + std::to_string(port) +
                                       ": bind: " + cubbo::testsupport::AddressInUseText());
    EXPECT_FALSE(opened);
    ASSERT_TRUE(other.Shutdown());
}

TEST_F(SignInTest, ABrowserThatCannotBeOpenedEndsTheSignInAndFreesThePort) {
    int port = FreePort();
    SignInOptions options;
    options.port = port;
    std::string startURL;
    options.openURL = [&startURL](const std::string& url) {
        startURL = url;
        // The second argument is a mark that Is looks for below. Finding it shows that the longer
        // message wraps this error and does not replace it.
        return Result<void>(Error("xdg-open: exit status 4", "test.launcher"));
    };
    ClientConfig config{kClientID, ProductionEndpoint("http://127.0.0.1:1"), "secret"};
    auto r = Run(config, options);
    ASSERT_FALSE(r);
    // What failed, the launcher's own error and what to do; the cause stays reachable.
    EXPECT_EQ(r.error().message(),
              "cannot open the sign-in page in a web browser (xdg-open: exit status 4): " +
                  WebBrowserSetupAdvice());
    EXPECT_TRUE(r.error().Is("test.launcher"));
    // The start URL is this sign-in's one-time key: never shown.
    ASSERT_FALSE(startURL.empty());
    // The key is what follows the last slash: for ".../start/abc" the message is searched for
    // "abc". Searching for the whole URL would miss a message that shows the key alone.
    EXPECT_EQ(r.error().message().find(startURL.substr(startURL.rfind('/') + 1)),
              std::string::npos);

    CodeHandOver handOver;
    SignInStart nextStart;
    // Opening the same port straight after Run shows that the sign-in closes its listener before
    // it returns, on the failure path too.
    RedirectListener next("next", nextStart, handOver, NewLoopbackServer);
    EXPECT_TRUE(next.Start(port)) << "the port is still taken after the sign-in ended";
    ASSERT_TRUE(next.Shutdown());
}

TEST_F(SignInTest, AFailedCodeExchangeEndsTheSignInWithItsErrorAndFreesThePort) {
    StartServer();
    int port = FreePort();
    SignInOptions options;
    options.port = port;
    // A "browser" that never went to the identity service: it brings a made-up code.
    options.openURL = [port](const std::string& url) -> Result<void> {
        auto authURL = locationOf(url);
        if (!authURL) return authURL.error();
        // FirstQueryValue decodes the state, so it has to be escaped again for the callback URL.
        // The listener compares it byte for byte after decoding, and its final "=" travels as
        // "%3D".
        std::string state = FirstQueryValue(queryOf(*authURL), "state");
        auto status = getStatus("http://localhost:" + std::to_string(port) +
                                "/?code=made-up&state=" + QueryEscape(state));
        if (!status) return status.error();
        return Ok();
    };
    auto r = Run(Config(), options);
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix. What follows the error code is the server's own
    // wording and is left open.
    EXPECT_EQ(r.error().message().rfind("oauth2: \"invalid_grant\"", 0), 0u) << r.error().message();

    CodeHandOver handOver;
    SignInStart nextStart;
    RedirectListener next("next", nextStart, handOver, NewLoopbackServer);
    EXPECT_TRUE(next.Start(port));
    ASSERT_TRUE(next.Shutdown());
}

TEST_F(SignInTest, ScriptedBrowserWithBasicRejectedFallsBackToTheBody) {
    // The server refuses client credentials in the Authorization header, so this sign-in can
    // succeed only if the exchange tries again with them in the request body.
    StartServer(DevServerOptions{.rejectBasic = true});
    SignInOptions options;
    options.port = FreePort();
    std::string finalPage, authURL;
    options.openURL = [&](const std::string& url) -> Result<void> {
        // The start URL first: only it is handed to the browser.
        EXPECT_EQ(url.rfind("http://localhost:" + std::to_string(options.port) + "/start/", 0), 0u)
            << url;
        EXPECT_EQ(url.find("state"), std::string::npos) << url;
        auto location = locationOf(url);
        if (!location) return location.error();
        // Kept for the parameter checks at the end, because the start page gives this address out
        // a single time.
        authURL = *location;
        // The chain runs from the identity service to the listener with the code, then by the
        // listener's 303 to "/", which is answered with the closing text. That last hop takes the
        // code out of the address bar.
        auto page = follow(authURL);
        if (!page) return page.error();
        finalPage = *page;
        return Ok();
    };
    auto r = Run(Config(), options);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(finalPage, "You can now safely close this tab.");
    EXPECT_EQ(QueryStatusWith(*r), 200);

    // The authorisation URL carried PKCE S256 and exactly the expected parameters.
    auto parsed = ParseForm(queryOf(authURL));
    ASSERT_TRUE(parsed);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *parsed) keys.push_back(k);
    // The lists are compared whole, so an unexpected extra parameter fails the test just as a
    // missing one does.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method",
                                        "redirect_uri", "response_type", "scope", "state"}));
    EXPECT_EQ(FirstValue(*parsed, "code_challenge_method"), "S256");
    EXPECT_EQ(FirstValue(*parsed, "redirect_uri"),
              "http://localhost:" + std::to_string(options.port));
}

// The user's answer on the identity service's approval page: the redirect that follows it, as
// a browser would follow it, ending on our listener. Returns the final page.
Result<std::string> decide(const std::string& serverURL, const std::string& authURL,
                           const std::string& decision) {
    httplib::Client idam(serverURL);
    auto page = idam.Get(splitURL(authURL).second);
    if (!page) return Error("no approval page");
    const std::string marker = "name=\"approval\" value=\"";
    std::size_t at = page->body.find(marker);
    if (at == std::string::npos) return Error("no approval form in: " + page->body);
    // Moves from the start of the marker to the first character of the value; the next double
    // quote ends it. The value is used as it stands in the page, without decoding HTML entities.
    at += marker.size();
    std::string approval = page->body.substr(at, page->body.find('"', at) - at);
    auto answer = idam.Post("/idam/authorize/v3",
                            "approval=" + QueryEscape(approval) + "&decision=" + decision,
                            "application/x-www-form-urlencoded");
    // The client does not follow redirects, so the 302 stays visible here and an answer that shows
    // another page is reported as an error.
    if (!answer || answer->status != 302) return Error("the decision was not redirected");
    return follow(answer->get_header_value("Location"));
}

// The user's decision on the approval page, after other pages sent error redirects without our
// state to the listener: those are ignored, and the decision alone ends the sign-in at once,
// as a token or as the refusal, with the port free again.
TEST_F(SignInTest, TheUsersDecisionEndsTheSignInAndForgedErrorsDoNot) {
    StartServer(DevServerOptions{.approvePage = true});
    struct Case {
        std::string decision;
        std::string page;   // where the browser ends
        std::string error;  // empty: signed in
    };
    // The "deny" texts have no part in parentheses, which means the redirect carries an error code
    // without a description. The std::string around the middle piece is needed because two C
    // strings cannot be joined with "+".
    const std::vector<Case> cases = {
        {"deny", kSignInRefusedText + std::string("access_denied") + kSignInRefusedTextEnd,
         kSignInRefusedError + std::string("access_denied") + kSignInRefusedNextStep},
        {"approve", kClosingText, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decision);
        SignInOptions options;
        options.port = FreePort();
        std::vector<std::string> forgedPages;
        std::string page;
        options.openURL = [&](const std::string& url) -> Result<void> {
            auto authURL = locationOf(url);
            if (!authURL) return authURL.error();
            const std::string listener = "http://127.0.0.1:" + std::to_string(options.port);
            // A wrong state, no state, and the right state less its first character. That
            // character is base64url and is not escaped, so substr(1) removes exactly one, leaving
            // 173 of 174: a near match must be turned down like the others.
            for (const std::string& forged : std::vector<std::string>{
                     "/?error=access_denied&state=nope", "/?error=access_denied",
                     "/?error=access_denied&state=" +
                         QueryEscape(FirstQueryValue(queryOf(*authURL), "state")).substr(1)}) {
                std::string body;
                auto status = getStatus(listener + forged, &body);
                if (!status) return status.error();
                // Collected here and compared after Run, because gtest's ASSERT macros do not
                // compile in a callback that returns a value.
                forgedPages.push_back(std::to_string(*status) + " " + body);
            }
            auto decided = decide(server_->url(), *authURL, c.decision);
            if (!decided) return decided.error();
            page = *decided;
            return Ok();
        };
        auto r = Run(Config(), options);
        const std::string closing = std::string("200 ") + kClosingText;
        // The forged requests get the same answer as an ordinary visit, so a page that sends one
        // learns nothing about the sign-in that is waiting.
        EXPECT_EQ(forgedPages, (std::vector<std::string>{closing, closing, closing}));
        EXPECT_EQ(page, c.page);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(QueryStatusWith(*r), 200);
        } else {
            ASSERT_FALSE(r) << "signed in although the user declined";
            EXPECT_EQ(r.error().message(), c.error);
        }

        CodeHandOver handOver;
        SignInStart nextStart;
        RedirectListener next("next", nextStart, handOver, NewLoopbackServer);
        EXPECT_TRUE(next.Start(options.port)) << "the port is still taken after the sign-in ended";
        ASSERT_TRUE(next.Shutdown());
    }
}

TEST_F(SignInTest, ALocalProcessThatTakesTheStartURLFirstEndsTheSignIn) {
    StartServer();
    SignInOptions options;
    options.port = FreePort();
    std::string browserPage;
    int browserStatus = 0;
    Result<std::string> attackerPage = Error("not run");
    options.openURL = [&](const std::string& url) -> Result<void> {
        // Another user reads the URL in the process list and opens it before the browser does,
        // to bring back a code of an account of their own.
        auto authURL = locationOf(url);
        if (!authURL) return authURL.error();
        // The user's browser arrives next and finds the link used.
        auto status = getStatus(url, &browserPage);
        if (!status) return status.error();
        browserStatus = *status;
        // The other user's sign-in at the identity service, its code delivered to the listener.
        attackerPage = follow(*authURL);
        // Returns success whatever became of the last request. The second visit has already put
        // its failure into the hand-over, which has room for one entry, so a code arriving later
        // is dropped and Run reports the reuse.
        return Ok();
    };
    auto r = Run(Config(), options);
    ASSERT_FALSE(r) << "the sign-in took the code of another process";
    EXPECT_EQ(r.error().message(), kStartReusedError);
    EXPECT_EQ(browserStatus, 410);
    EXPECT_EQ(browserPage, kStartReusedText);
}

TEST_F(SignInTest, RealBrowserSignInAfterAWrongStateKeepsWaiting) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium";
    StartServer();
    // The process ID in the name keeps test runs at the same time apart. A leftover file is
    // removed first, so that a page from an earlier run cannot satisfy the check below.
    fs::path dom =
        fs::temp_directory_path() / ("cubbo-signin-dom-" + std::to_string(::getpid()) + ".html");
    fs::remove(dom);

    // xdg-open outside a desktop session hands the URL to $BROWSER.
    ScopedEnv env;
    env.Set("BROWSER", std::string(CUBBO_SOURCE_DIR) + "/cornice/idam/tests/headless_browser.sh");
    env.Set("CUBBO_TEST_BROWSER_DOM", dom.string());
    // With one of these set, xdg-open may take the machine for a desktop session and use that
    // desktop's opener, passing over $BROWSER.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
        env.Set(name, std::nullopt);
    }

    SignInOptions options;
    options.port = FreePort();
    std::string wrongStateAnswer;
    int wrongStateStatus = 0;
    // The foreign callback is sent before the browser starts, so the real sign-in succeeds only if
    // the listener is still waiting after it.
    options.openURL = [&](const std::string& url) -> Result<void> {
        // Someone else's callback first: a code with a state that is not ours.
        auto status = getStatus(
            "http://127.0.0.1:" + std::to_string(options.port) + "/?code=stolen&state=nope",
            &wrongStateAnswer);
        if (!status) return status.error();
        wrongStateStatus = *status;
        return OpenURL(url);  // the real launcher
    };
    auto r = Run(Config(), options);
    ASSERT_TRUE(r) << r.error().message() << "\n" << server_->Output();

    EXPECT_EQ(wrongStateStatus, 200);
    EXPECT_EQ(wrongStateAnswer, "You can now safely close this tab.");

    // If the browser left no file, nothing is read, the page stays empty and the search below
    // fails.
    std::ifstream in(dom);
    std::stringstream page;
    page << in.rdbuf();
    // A substring search, because the browser wraps the plain text in HTML of its own when it
    // writes out the page.
    EXPECT_NE(page.str().find("You can now safely close this tab."), std::string::npos)
        << "the browser ended on: " << page.str();
    fs::remove(dom);

    // The addresses and credentials must come from the configuration, while the refresh token and
    // expiry come from the server's answer. The final query shows that the access token is
    // accepted and not merely present.
    const Token& t = *r;
    EXPECT_EQ(t.Type, "token");
    EXPECT_EQ(t.ClientID, kClientID);
    EXPECT_EQ(t.ClientSecret, devClientSecret());
    EXPECT_EQ(t.AuthURL, server_->url() + "/idam/authorize/v3");
    EXPECT_EQ(t.TokenURL, server_->url() + "/idam/token/v4");
    EXPECT_FALSE(t.RefreshToken.empty());
    EXPECT_TRUE(t.Expiry.After(Time::Now()));
    EXPECT_EQ(QueryStatusWith(t), 200);
}

}  // namespace
}  // namespace cornice::idam
