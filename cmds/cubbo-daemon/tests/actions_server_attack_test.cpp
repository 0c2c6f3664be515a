// The daemon's actions server as a hostile web page or another local process meets it: the
// real server wired as in the daemon (stored token, assets folder in HOME, the real clone
// against the reference server, xdg-open on PATH), over real loopback sockets.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "cmds/cubbo-daemon/actions_server_hooks.h"
#include "devserver/testsupport/file_text.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/free_port.h"
#include "devserver/testsupport/raw_http.h"
#include "devserver/testsupport/scoped_env.h"
#include "devserver/testsupport/sockets.h"

namespace cubbo_daemon {
namespace {

namespace fs = std::filesystem;
using cubbo::testsupport::DevServer;
using cubbo::testsupport::RawAnswer;
using cubbo::testsupport::RawHttpConnection;
using cubbo::testsupport::ScopedEnv;
using cubbo::testsupport::ScopedHome;
using namespace std::chrono_literals;

// The path a file URL names, decoded as a desktop opener decodes it.
std::string pathOfFileURL(const std::string& url) {
    std::string path;
    for (std::size_t i = std::string("file://").size(); i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
            // Two hex digits give one byte, not one character, so a UTF-8 letter is put together
            // again from its escapes: "%C3%BC" becomes the two bytes of "ü".
            path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += url[i];
        }
    }
    return path;
}

// Fixture that starts one reference server for the whole suite and, for each test, a new home
// folder with a token, a recording xdg-open and an actions server on its own port. Tests talk to
// that port and then look at the assets folder and the opener's log.
class ActionsServerAttack : public ::testing::Test {
  protected:
    // release() hands the server to a plain static pointer, which TearDownTestSuite deletes. What
    // one test seeds on it stays there for the tests that follow.
    static void SetUpTestSuite() { server_ = DevServer::Start({.seed = "demo"}).release(); }
    static void TearDownTestSuite() { delete server_; }

    void SetUp() override {
        // The home comes first: the opener's folder, its log, the trusted list and the assets
        // folder all lie below it.
        home_ = std::make_unique<ScopedHome>(server_->TokenJson());
        // The desktop's opener: records the URL it was handed.
        bin_ = fs::path(home_->path()) / "bin";
        fs::create_directories(bin_);
        openerLog_ = bin_ / "opened.log";
        // The stream is a temporary, so the script is written and closed by the end of this
        // statement, before it can be run. "$1" is quoted and printed through %s, so spaces and
        // percent signs in the URL reach the log unchanged; each call appends one line.
        std::ofstream(bin_ / "xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << openerLog_.string() << "'\n";
        fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
        // In front of the old PATH, so this xdg-open is found before an installed one while other
        // programs are still found.
        env_.Set("PATH", bin_.string() + ":" + std::getenv("PATH"));

        actions_ = std::make_unique<ActionsServer>(DaemonActionsServerHooks());
        // Port 0 lets the system pick a free port; Bind returns the one it got.
        auto port = actions_->Bind("127.0.0.1", 0);
        ASSERT_TRUE(port) << port.error().message();
        port_ = *port;
        // Serve blocks while the server runs, so it gets a thread of its own. port_ is set before
        // that, and the test body can connect to it.
        serving_ = std::async(std::launch::async, [this] { return actions_->Serve(); });
    }

    void TearDown() override {
        // Stop has to come before get(): the future is ready only once Serve has returned, so the
        // other order would wait forever.
        actions_->Stop();
        (void)serving_.get();
    }

    // Appends one line, so a test can trust several servers in turn. It may be called while the
    // server runs: the first test below is refused, then calls this and gets through without a
    // restart.
    void trust(const std::string& url) {
        fs::create_directories(fs::path(home_->path()) / ".ferrovale");
        std::ofstream(fs::path(home_->path()) / ".ferrovale" / "trusted_servers", std::ios::app)
            << url << "\n";
    }

    fs::path assets() const { return fs::path(home_->path()) / "ferrovale_assets"; }

    // Everything inside the assets folder, as relative paths.
    std::vector<std::string> assetsContent() const {
        std::vector<std::string> names;
        // With the error code a missing folder gives an empty list instead of an exception, so an
        // empty result means "no folder" as well as "nothing in it". Subfolders are not entered:
        // Mine/work.txt shows up as "Mine".
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(assets(), ec))
            names.push_back(e.path().filename().string());
        return names;
    }

    // Sends the request as a script on a foreign page would, with an Origin header. The result is
    // false when no answer came, so callers assert it before they read the status. The long
    // timeout leaves room for a real clone.
    httplib::Result post(const std::string& body, const std::string& type = "application/json",
                         const std::string& path = "/clone_asset") {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(60, 0);
        return c.Post(path, {{"Origin", "http://page.example"}}, body, type);
    }

    static std::string json(const std::string& text) {
        std::string out = "\"";
        // Unsigned, because the bytes of a UTF-8 letter would be negative in a signed char and
        // would be taken for control characters below.
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }

    static DevServer* server_;
    // Members are destroyed from the last to the first, so the actions server is gone before the
    // environment and the home it worked with.
    std::unique_ptr<ScopedHome> home_;
    ScopedEnv env_;
    fs::path bin_, openerLog_;
    std::unique_ptr<ActionsServer> actions_;
    std::future<cornice::Result<void>> serving_;
    int port_ = 0;
};
DevServer* ActionsServerAttack::server_ = nullptr;

// A process listening on the default server's port, as any local user can: it records what
// reaches it.
class PortSquatter {
  public:
    explicit PortSquatter(int port) {
        // Takes a POST to any path and answers it with an empty JSON object. A request without the
        // header is recorded as an empty string, so the length of the list is the number of POSTs
        // that arrived. Handlers run on the server's own threads, hence the mutex.
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            authorizations_.push_back(req.get_header_value("Authorization"));
            res.set_content("{}", "application/json");
        });
        // Binding happens in the constructor, so bound() is final when it returns; the thread is
        // started only if the port was had.
        bound_ = server_.bind_to_port("127.0.0.1", port);
        if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PortSquatter() {
        // stop() ends listen_after_bind, without which join() would not return. When binding
        // failed there is no thread to join.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    bool bound() const { return bound_; }
    // Returns a copy made under the lock, as a handler may add to the list while the caller reads.
    std::vector<std::string> authorizations() {
        std::lock_guard lock(mu_);
        return authorizations_;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    bool bound_ = false;
    std::mutex mu_;
    std::vector<std::string> authorizations_;
};

TEST_F(ActionsServerAttack, TheDefaultServerGetsNothingUntilTheUserChoosesIt) {
    PortSquatter squatter(8080);
    ASSERT_TRUE(squatter.bound()) << "port 8080 is taken: run this test in a network namespace";

    // Three spellings of the same default server: left out, only the suffix, and written out with
    // a closing slash. Each must be refused with a text that names the file in which the user can
    // list it.
    for (const char* serverUrl : {"", "/query", "http://127.0.0.1:8080/"}) {
        SCOPED_TRACE(serverUrl);
        auto r = post("{\"name\":\"Chair\",\"serverUrl\":" + json(serverUrl) + "}");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        EXPECT_NE(r->body.find("trusted_servers"), std::string::npos) << r->body;
    }
    EXPECT_TRUE(squatter.authorizations().empty());
    EXPECT_TRUE(assetsContent().empty());

    // Once the user lists it, the default server is asked (and the token goes there).
    trust("http://127.0.0.1:8080");
    auto r = post(R"({"name":"Chair","serverUrl":""})");
    ASSERT_TRUE(r);
    // The clone fails because "{}" is no useful answer. What counts is below: exactly one request
    // arrived, and it carried the token.
    EXPECT_EQ(r->status, 500);
    ASSERT_EQ(squatter.authorizations().size(), 1u);
    EXPECT_EQ(squatter.authorizations()[0].rfind("Bearer ", 0), 0u);
}

TEST_F(ActionsServerAttack, NamesThatCannotBeAFolderAreRefusedBeforeAnythingIsCreated) {
    // The server is trusted, so a refusal below can only come from the check of the name and not
    // from the check of the server.
    trust(server_->url());
    // The explicit length keeps the NUL inside the first name; without it the string would end at
    // "Demo Scene", a name that can be cloned. 256 letters are one more than the 255 bytes a Linux
    // file name can have.
    const std::vector<std::string> names = {
        std::string("Demo Scene\0.txt", 14),
        "Demo\nScene",
        "Demo\x7fScene",
        "Demo\tScene",
        std::string(256, 'n'),
        ".",
        "..",
        "a/b",
        "a\\b",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        auto r = post("{\"name\":" + json(name) + ",\"serverUrl\":" + json(server_->url()) + "}");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_EQ(r->body.rfind("{\"message\":\"invalid asset name: ", 0), 0u) << r->body;
    }
    EXPECT_TRUE(assetsContent().empty());
    EXPECT_FALSE(fs::exists(openerLog_));
}

// A name of dots and spaces alone would make the assets folder itself (or its parent) the new
// working copy, among the user's others: refused before the assets folder is made or a server,
// here one that answers everything, is asked.
TEST_F(ActionsServerAttack, NamesOfTheAssetsFolderItselfAreRefusedBeforeAnyServerIsAsked) {
    const int port = cubbo::testsupport::FreePort();
    PortSquatter trustedServer(port);
    ASSERT_TRUE(trustedServer.bound()) << "port " << port << " was taken meanwhile";
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    trust(url);
    struct Case {
        std::string name, message;
    };
    // The messages are compared whole. json() escapes the quotes inside them, so a blank name
    // appears in the body as \" \".
    const std::vector<Case> cases = {
        {"", "invalid asset name: it is empty"},
        {" ", "invalid asset name: \" \" names no new folder"},
        {"...", "invalid asset name: \"...\" names no new folder"},
        {". .", "invalid asset name: \". .\" names no new folder"},
    };
    // The order matters: the first round needs the assets folder to be absent and checks that no
    // request makes it, the second creates it with a working copy that must stay its only entry.
    for (bool assetsFolderExists : {false, true}) {
        if (assetsFolderExists) {
            fs::create_directories(assets() / "Mine");
            std::ofstream(assets() / "Mine" / "work.txt") << "mine";
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.name) +
                         (assetsFolderExists ? " (assets folder exists)" : ""));
            auto r = post("{\"name\":" + json(c.name) + ",\"serverUrl\":" + json(url) + "}");
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 400);
            EXPECT_EQ(r->body, "{\"message\":" + json(c.message) + "}\n");
            EXPECT_EQ(fs::exists(assets()), assetsFolderExists);
            if (assetsFolderExists) {
                EXPECT_EQ(assetsContent(), std::vector<std::string>{"Mine"});
            }
        }
    }
    EXPECT_TRUE(trustedServer.authorizations().empty());
    EXPECT_FALSE(fs::exists(openerLog_));
}

TEST_F(ActionsServerAttack, TheOpenedURLNamesExactlyTheNewFolder) {
    trust(server_->url());
    const fs::path source = fs::path(home_->path()) / "source";
    fs::create_directories(source);
    std::ofstream(source / "readme.txt") << "content";
    // Made where the undecoded name would lead the opener: the opener must not be sent there.
    fs::create_directories(fs::path(home_->path()) / "Downloads");
    std::ofstream(fs::path(home_->path()) / "Downloads" / "notes.txt") << "private";
    // The first name is literal text that looks like escapes. Its '%' has to be sent as "%25";
    // otherwise the opener would decode it to ../Downloads/notes.txt, the file made above. In the
    // second, '#' and '?' would end the path of a URL, and the last '%' has no digits after it.
    const std::vector<std::string> names = {
        "%2E%2E%2FDownloads%2Fnotes.txt",
        "a#b?x=1&y 50%",
        "Stühle ✓",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        server_->Seed(name, source.string());
        // The script appends, so the old log goes first and the file then holds this round's URL
        // alone.
        fs::remove(openerLog_);
        auto r = post("{\"name\":" + json(name) + ",\"serverUrl\":" + json(server_->url()) + "}");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const fs::path folder = assets() / name;
        EXPECT_TRUE(fs::exists(folder / "readme.txt"));
        std::string url = cubbo::testsupport::ReadFileText(openerLog_);
        ASSERT_TRUE(url.ends_with("\n")) << url;
        // Drops the newline that the script's printf added. A second opened URL would leave
        // another line in the text and fail the comparison.
        url.pop_back();
        EXPECT_EQ(pathOfFileURL(url), folder.string()) << url;
    }
}

TEST_F(ActionsServerAttack, AMultipartBodyIsBoundWithTheQueryWinning) {
    trust(server_->url());
    // The form gives both fields and the query gives only the name. The clone must therefore take
    // "Demo Scene" from the query and the server from the form.
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nNo Such Asset\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"serverUrl\"\r\n\r\n" +
        server_->url() + "\r\n--b--\r\n";
    auto r = post(body, "multipart/form-data; boundary=b", "/clone_asset?name=Demo%20Scene");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // httplib puts the text of an exception thrown by a handler in this header; its absence shows
    // that the form was read without one.
    EXPECT_FALSE(r->has_header("EXCEPTION_WHAT"));
    EXPECT_TRUE(fs::exists(assets() / "Demo Scene" / ".cubbo-cli" / "repo_data"));
    EXPECT_FALSE(fs::exists(assets() / "No Such Asset"));
}

TEST_F(ActionsServerAttack, HostileClientsOnAnyPathNeitherStallTheServerNorFillTheMemory) {
    trust(server_->url());
    // Another local process: 40 connections holding part of a request each.
    std::vector<std::unique_ptr<RawHttpConnection>> slow;
    // The vector keeps the connections open to the end of the test, so all 40 are still waiting in
    // mid-header when the later requests arrive.
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<RawHttpConnection>(port_));
        ASSERT_TRUE(slow.back()->Send("POST /clone_asset HTTP/1.1\r\nHo"));
    }
    // Oversized requests on any path are refused at once, in the JSON form a page can read.
    std::string manyHeaders = "GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // No blank line follows, so the head never ends: the server has to refuse it while still
    // reading.
    for (int i = 0; i < 5000; ++i) manyHeaders += "X-Filler-" + std::to_string(i) + ": y\r\n";
    struct Case {
        std::string label, head;
        int status;
    };
    // The two large bodies are only announced, 300 and 64 times 1,048,576 bytes, and never sent.
    // An answer within five seconds must come from the Content-Length line alone.
    const std::vector<Case> cases = {
        {"300 MB body to another path",
         "POST /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 314572800\r\n\r\n", 413},
        {"64 MiB body to the action",
         "POST /clone_asset HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 67108864\r\n\r\n", 413},
        {"5,000 header lines", manyHeaders, 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RawHttpConnection conn(port_);
        ASSERT_TRUE(conn.Send(c.head));
        auto a = conn.ReadAnswer(5s);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->status, c.status);
        EXPECT_EQ(a->Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(a->body.rfind("{\"message\":", 0), 0u) << a->body;
    }

    // A page's requests are still answered: a refusal at once, a clone as well.
    const auto started = std::chrono::steady_clock::now();
    auto refused = post(R"({"name":".."})");
    ASSERT_TRUE(refused) << "no answer while slow clients hang on";
    EXPECT_EQ(refused->status, 400);
    // The time covers only the refusal, which needs no server; the clone below has no such limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    auto cloned = post("{\"name\":\"Demo Scene\",\"serverUrl\":" + json(server_->url()) + "}");
    ASSERT_TRUE(cloned);
    EXPECT_EQ(cloned->status, 200) << cloned->body;
}

TEST_F(ActionsServerAttack, ASecondServerCannotShareThePort) {
    // Neither a second daemon nor a program that allows port sharing.
    ActionsServer second(DaemonActionsServerHooks());
    // The fixture's server already holds port_, and the error must name the address and the
    // system's reason.
    auto taken = second.Bind("127.0.0.1", port_);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), "listen tcp 127.0.0.1:" + std::to_string(port_) +
                                           ": bind: " + cubbo::testsupport::AddressInUseText());
    const int port = cubbo::testsupport::FreePort();
    // This holder permits sharing, so the refusal below shows that the actions server's own socket
    // does not ask for it.
    cubbo::testsupport::PortHolder sharing(port, true);
    ASSERT_TRUE(sharing.bound());
    EXPECT_FALSE(second.Bind("127.0.0.1", port));
}

}  // namespace
}  // namespace cubbo_daemon
