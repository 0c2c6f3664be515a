// Parallel downloads of one operation against a loopback file server whose answers are slow,
// missing or wrong on purpose: bounded, over kept-alive connections, with the error of the first
// failing file in job order whatever finishes first, and a cancel that stops them all.

#include "services/repository/download_session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/scoped_env.h"
#include "services/repository/sha256_stream.h"

namespace services::repository {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The expected hash of a job, as hex text computed from the content the test wants to receive.
std::string Sha(std::string_view content) {
    Sha256Stream sha;
    sha.Update(content);
    return *sha.HexDigest();
}

// Serves "/<name>" as configured, counting how many answers are in flight at once and from how
// many connections (client ports) the requests came.
class FileServer {
  public:
    // The defaults describe a prompt success, so {"text"} alone is a complete entry; {"", 404,
    // 300ms} is a slow failure.
    struct File {
        std::string body;
        int status = 200;
        std::chrono::milliseconds delay{0};
    };

    // Binds before the thread starts, so port_ is fixed by the time Url() is used, and returns
    // only once the listen loop is running.
    FileServer() {
        server_.Get("/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            File file;
            {
                // The lock covers only the bookkeeping and the copy of the entry. If it were held
                // through the sleep, requests would queue here and maxInFlight_ could not rise
                // above 1.
                std::lock_guard lock(mu_);
                requests_++;
                ports_.insert(req.remote_port);
                // The request counts itself before the comparison, so a single request alone gives
                // a maximum of 1.
                maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
                auto it = files_.find(req.matches[1]);
                if (it != files_.end())
                    file = it->second;
                else
                    file.status = 404;
            }
            std::this_thread::sleep_for(file.delay);
            res.status = file.status;
            res.set_content(file.body, "application/octet-stream");
            // Counted down before the handler returns and thus before the answer is sent. A client
            // that starts its next request on receiving this one is therefore not counted twice,
            // which lets a test expect an exact maximum.
            std::lock_guard lock(mu_);
            inFlight_--;
        });
        // Allows many requests per connection, so that the server does not close one early and
        // force a client to open another.
        server_.set_keep_alive_max_count(1000);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~FileServer() {
        // stop() ends the listen loop, which lets join() return. The thread must be joined before
        // its std::thread is destroyed.
        server_.stop();
        thread_.join();
    }

    void Serve(const std::string& name, File file) {
        std::lock_guard lock(mu_);
        files_[name] = std::move(file);
    }
    std::string Url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    int requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    int maxInFlight() {
        std::lock_guard lock(mu_);
        return maxInFlight_;
    }
    // Each open connection has its own client port and a reused one adds nothing to the set, so
    // its size stands for the number of connections.
    std::size_t connections() {
        std::lock_guard lock(mu_);
        return ports_.size();
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::map<std::string, File> files_;
    int requests_ = 0, inFlight_ = 0, maxInFlight_ = 0;
    std::set<int> ports_;
};

// Gives each test its own server and target folder, so request counts start at zero and listings
// show that test's files only.
class DownloadSessionTest : public ::testing::Test {
  protected:
    void TearDown() override { cubbo::testsupport::RemoveAll(dir_); }

    // The hash is taken from the content passed in, not from what the server is set to serve, so a
    // test can make them differ. The last argument is put before the job's error text, as in "c:
    // bad status: 404 Not Found".
    DownloadJob Job(const std::string& name, const std::string& content) {
        return DownloadToPath((fs::path(dir_) / name).string(), server_.Url(name), Sha(content),
                              name + ": ");
    }
    // Walks subfolders too, so a leftover temporary file is found wherever it lies. The order of a
    // directory walk is unspecified, and std::includes needs sorted input.
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir_).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    FileServer server_;
    const std::string dir_ = cubbo::testsupport::MakeTempDir("downloads-");
};

TEST_F(DownloadSessionTest, TheErrorIsThatOfTheFirstFailingJobWhicheverFailsFirst) {
    // "c" fails last of all; "e" and "g" fail at once; the others arrive.
    std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (const auto& name : names) server_.Serve(name, {name + " content"});
    server_.Serve("c", {"", 404, 300ms});
    server_.Serve("e", {"", 404});
    // Answers with status 200, so this job can fail only when the body is checked against its
    // hash.
    server_.Serve("g", {"wrong content"});
    // One at a time, fewer than the jobs, and one for each of the eight jobs. In the last case "e"
    // and "g" fail about 300 ms before "c", yet the error of "c" must win.
    for (unsigned parallel : {1u, 3u, 8u}) {
        SCOPED_TRACE(parallel);
        // Emptied between runs, or files from the previous run would satisfy the listing check.
        cubbo::testsupport::RemoveAll(dir_);
        fs::create_directories(dir_);
        std::vector<DownloadJob> jobs;
        for (const auto& name : names) jobs.push_back(Job(name, name + " content"));
        DownloadSession session({}, parallel);
        auto done = session.DownloadAll(std::move(jobs));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message(), "c: bad status: 404 Not Found");
        // Everything before the failing job is complete; nothing incomplete is left anywhere.
        auto listing = Listing();
        // The first two names, "a" and "b", must be there. Whether "d", "f" and "h" arrived
        // depends on timing, so they are left open.
        EXPECT_TRUE(
            std::includes(listing.begin(), listing.end(), names.begin(), names.begin() + 2));
        for (const auto& name : listing) {
            EXPECT_NE(name, "c");
            EXPECT_NE(name, "e");
            EXPECT_NE(name, "g");
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        }
    }
}

TEST_F(DownloadSessionTest, RunsAtMostTheSettingAtOnceOverKeptAliveConnections) {
    cubbo::testsupport::ScopedEnv env;
    // Must be set before the session is built, because that session is given no limit of its own.
    env.Set(kParallelDownloadsSetting, "3");
    std::vector<DownloadJob> jobs;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i);
        // The delay keeps requests open long enough to overlap; with instant answers the maximum
        // of 3 might never be reached.
        server_.Serve(name, {name, 200, 40ms});
        jobs.push_back(Job(name, name));
    }
    DownloadSession session;
    ASSERT_TRUE(session.DownloadAll(std::move(jobs)));
    EXPECT_EQ(Listing().size(), 12u);
    EXPECT_EQ(server_.maxInFlight(), 3);
    EXPECT_LE(server_.connections(), 3u);
    // Each body is its file's name: f0 to f9 have 2 bytes and f10 and f11 have 3, so 20 + 6 = 26
    // bytes.
    EXPECT_EQ(session.progress().counts(), (TransferProgress{12, 12, 10 * 2 + 2 * 3, 0}));
}

// The accepted range is 1 to 16, both ends included. Anything else gives the default rather than
// the nearest limit, and a number followed by a space is not a number here.
TEST(ParallelDownloadsSettingTest, OutOfRangeOrMalformedGivesTheDefault) {
    cubbo::testsupport::ScopedEnv env;
    const std::vector<std::pair<std::optional<std::string>, unsigned>> cases = {
        {std::nullopt, kDefaultParallelDownloads},
        {"", kDefaultParallelDownloads},
        {"1", 1},
        {"16", 16},
        {"0", kDefaultParallelDownloads},
        {"17", kDefaultParallelDownloads},
        {"-2", kDefaultParallelDownloads},
        {"8 ", kDefaultParallelDownloads},
        {"eight", kDefaultParallelDownloads},
    };
    for (const auto& [value, expected] : cases) {
        // An unset variable gets a label of its own, so a failure there is not confused with that
        // of an empty value.
        SCOPED_TRACE(value.value_or("(unset)"));
        env.Set(kParallelDownloadsSetting, value);
        EXPECT_EQ(ParallelDownloads(), expected);
    }
}

TEST_F(DownloadSessionTest, ACancelStopsEveryJobAndLeavesNothingPartial) {
    std::vector<DownloadJob> jobs;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        server_.Serve(name, {std::string(100000, 'x'), 200, 60ms});
        jobs.push_back(Job(name, std::string(100000, 'x')));
    }
    int reports = 0;
    std::thread::id reportedOn;
    DownloadSession session(
        [&](const TransferProgress& p) {
            reportedOn = std::this_thread::get_id();
            // Returning false cancels. The first two reports may go on; the third returns false at
            // the latest, and so does each one after it, since reports never goes down.
            return ++reports < 3 && p.filesDone < 5;
        },
        4);
    auto done = session.DownloadAll(std::move(jobs));
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().Is(kErrCancelled)) << done.error().message();
    // Reports arrive on the thread that called DownloadAll, which is why the callback can change
    // plain locals without a lock.
    EXPECT_EQ(reportedOn, std::this_thread::get_id());  // the caller's thread
    // Some jobs must never have been started. Files that were completed before the cancel may
    // stay, so only temporary names are ruled out below.
    EXPECT_LT(server_.requests(), 40);
    for (const auto& name : Listing()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(DownloadSessionTest, OneTargetTwiceKeepsTheLastAndATargetInsideAnotherIsRefused) {
    server_.Serve("old", {"old"});
    server_.Serve("new", {"new"});
    const std::string target = (fs::path(dir_) / "same").string();
    DownloadSession session;
    // Two jobs for one path: the later one wins and the earlier one is dropped before it is
    // requested, hence the single request counted below.
    ASSERT_TRUE(session.DownloadAll({DownloadToPath(target, server_.Url("old"), Sha("old"), ""),
                                     DownloadToPath(target, server_.Url("new"), Sha("new"), "")}));
    std::ifstream in(target);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "new");
    EXPECT_EQ(server_.requests(), 1);

    // The second target would need "same" to be a folder while the first makes it a file. The
    // conflict refuses the whole batch, including the job that could have succeeded.
    auto refused = session.DownloadAll(
        {DownloadToPath(target, server_.Url("new"), Sha("new"), ""),
         DownloadToPath(target + "/inner", server_.Url("new"), Sha("new"), "inner: ")});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(kErrInTheWay)) << refused.error().message();
    EXPECT_EQ(server_.requests(), 1);  // refused before any request
}

}  // namespace
}  // namespace services::repository
