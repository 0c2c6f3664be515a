// What `cubbo` does with the user's own work, run as a process: an update over local edits saves
// every local version and says where (non-zero exit), saved versions are listed and put back, a
// commit from an outdated base is refused until forced, odd file names keep every listing one
// line per file, and a clone interrupted by Ctrl-C or a closed terminal leaves nothing behind.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cmds/cubbo/tests/tool_run.h"
#include "devserver/testsupport/dev_server.h"
#include "services/repository/tests/hostile_world.h"

namespace {

namespace fs = std::filesystem;
using cubbo_cli_test::ReadFile;
using cubbo_cli_test::ToolRun;
using cubbo_cli_test::WriteFile;

// Only text ended by a newline counts as a line: "a\nb" gives just "a", and empty text gives no
// lines. A carriage return stays part of its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Each test gets its own server, home and temporary folder, so no saved version or revision
// carries over to the next.
class LocalWorkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = cubbo::testsupport::DevServer::Start();
        home_ = std::make_unique<cubbo::testsupport::ScopedHome>(server_->TokenJson());
        base_ = cubbo::testsupport::MakeTempDir("cubbo-local-work-");
        // Only the path is set here; the folder itself appears when CloneSeeded runs the clone.
        root_ = fs::path(base_) / "asset";
    }
    void TearDown() override { cubbo::testsupport::RemoveAll(base_); }

    // Each call gives the asset a complete new set of files: a name left out is gone from the new
    // revision. The fresh folder keeps files of an earlier call from slipping in.
    void Seed(const std::map<std::string, std::string>& files) {
        const std::string dir = cubbo::testsupport::MakeTempDir("cubbo-local-seed-");
        for (const auto& [rel, content] : files) WriteFile(fs::path(dir) / rel, content);
        server_->Seed("asset", dir, "seeded");
        cubbo::testsupport::RemoveAll(dir);
    }
    // The clone runs in base_ because root_ does not exist yet; the asset's title becomes the
    // folder name, which is why root_ ends in "asset".
    void CloneSeeded(const std::map<std::string, std::string>& files) {
        Seed(files);
        const ToolRun clone =
            cubbo_cli_test::RunTool(base_, {"--server", server_->url(), "clone", "asset"});
        ASSERT_EQ(clone.status, 0) << clone.err;
    }
    ToolRun Tool(const std::vector<std::string>& args) {
        return cubbo_cli_test::RunTool(root_.string(), args);
    }

    // Declared before home_, so it is destroyed after it: the home holding the server's token goes
    // first.
    std::unique_ptr<cubbo::testsupport::DevServer> server_;
    std::unique_ptr<cubbo::testsupport::ScopedHome> home_;
    std::string base_;
    fs::path root_;
};

TEST_F(LocalWorkTest, UpdateOverLocalEditsSavesEveryVersionAndSaysWhere) {
    CloneSeeded({{"a.txt", "base a"}, {"b.bin", "base b"}, {"keep.txt", "k"}});
    std::string binary;
    // Holds every byte value once, from 0xff down to 0, so a copy that stops at a zero byte or
    // converts line ends would not compare equal.
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(255 - i);
    const std::map<std::string, std::string> mine = {
        {"a.txt", "my edit of a\r\n"},  // edited here and on the server
        {"b.bin", binary},              // edited here, removed on the server
        {"new.txt", "my own new.txt"},  // added here and on the server
    };
    for (const auto& [rel, content] : mine) WriteFile(root_ / rel, content);
    // Leaving out b.bin removes it on the server; keep.txt is the same on both sides and must not
    // be reported as saved.
    Seed({{"a.txt", "their a"}, {"keep.txt", "k"}, {"new.txt", "their new.txt"}});

    const ToolRun update = Tool({"update"});
    // The update has done its work, as the checks below show; 3 tells the caller that local
    // versions were set aside.
    EXPECT_EQ(update.status, 3) << update.err;
    EXPECT_NE(update.err.find("cubbo saved"), std::string::npos) << update.err;
    // Every local version the update replaced or removed is named with where it went, and is
    // there byte for byte.
    std::map<std::string, std::string> savedAs;
    // regex_match needs the whole line to fit, so other lines of the output are skipped.
    const std::regex saved("saved your version of (.+) as (.+)");
    for (const std::string& line : Lines(update.out)) {
        std::smatch m;
        if (std::regex_match(line, m, saved)) savedAs[m[1]] = m[2];
    }
    ASSERT_EQ(savedAs.size(), mine.size()) << update.out;
    for (const auto& [rel, content] : mine) {
        SCOPED_TRACE(rel);
        // Checked before the lookup, because savedAs[rel] would add an empty path for a missing
        // name and the read would go to root_ itself.
        ASSERT_EQ(savedAs.count(rel), 1u) << update.out;
        EXPECT_EQ(ReadFile((root_ / savedAs[rel]).string()), content);
    }
    EXPECT_EQ(ReadFile((root_ / "a.txt").string()), "their a");
    EXPECT_FALSE(fs::exists(root_ / "b.bin"));
    const ToolRun status = Tool({"status", "--porcelain"});
    EXPECT_EQ(status.out, "") << "saved versions are no part of the working tree";

    // Listed, and put back on request; what stood there is saved in turn.
    const ToolRun list = Tool({"saved"});
    ASSERT_EQ(list.status, 0) << list.err;
    const std::vector<std::string> listed = Lines(list.out);
    ASSERT_EQ(listed.size(), 3u) << list.out;
    // A line is the id, two spaces and the name, so the id ends at the first space. The three
    // lines must share it: one update makes one saved set.
    const std::string id = listed[0].substr(0, listed[0].find(' '));
    EXPECT_EQ(listed[0], id + "  a.txt");
    EXPECT_EQ(listed[1], id + "  b.bin");
    EXPECT_EQ(listed[2], id + "  new.txt");
    // At this point a.txt holds the server's text, which has to be saved before it is overwritten,
    // while b.bin does not exist.
    const ToolRun putBack = Tool({"restore", "--saved", id, "a.txt", "b.bin"});
    ASSERT_EQ(putBack.status, 0) << putBack.err;
    EXPECT_EQ(ReadFile((root_ / "a.txt").string()), mine.at("a.txt"));
    EXPECT_EQ(ReadFile((root_ / "b.bin").string()), binary);
    std::smatch m;
    // A search, not a full match, since the output may hold other lines. m points into
    // putBack.out, which must stay unchanged while m is used.
    ASSERT_TRUE(std::regex_search(putBack.out, m,
                                  std::regex("saved your current version of a.txt as (.+)\n")))
        << putBack.out;
    EXPECT_EQ(ReadFile((root_ / m[1].str()).string()), "their a");
    // keep.txt was never saved under this id, so asking for it is an error.
    EXPECT_EQ(Tool({"restore", "--saved", id, "keep.txt"}).status, 1);
}

TEST_F(LocalWorkTest, CommitFromAnOutdatedBaseIsRefusedUntilForced) {
    CloneSeeded({{"a.txt", "a"}});
    // The new revision only adds a file the clone does not touch. No file conflicts, so the
    // refusal below comes from the outdated base alone.
    Seed({{"a.txt", "a"}, {"colleague.txt", "their work"}});
    WriteFile(root_ / "mine.txt", "my work");

    const ToolRun refused = Tool({"commit", "-m", "mine"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("update first"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("cubbo update"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");

    const ToolRun forced = Tool({"commit", "-m", "mine", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;

    // The usual way: update, then commit.
    Seed({{"a.txt", "a2"}, {"colleague.txt", "their work"}, {"mine.txt", "my work"}});
    WriteFile(root_ / "mine.txt", "more work");
    // Refused again: the earlier --force held for that one commit only.
    EXPECT_EQ(Tool({"commit", "-m", "more"}).status, 1);
    EXPECT_EQ(Tool({"update"}).status, 0);
    const ToolRun committed = Tool({"commit", "-m", "more"});
    EXPECT_EQ(committed.status, 0) << committed.err;
}

TEST_F(LocalWorkTest, OddNamesStayOneLinePerFileAndAreNeverCommitted) {
    CloneSeeded({{"a.txt", "a"}});
    WriteFile(root_ / "line\nbreak.txt", "x");
    // The byte 0xe9 followed by a dot is not valid UTF-8. The escape ends at the dot, which is no
    // hex digit.
    WriteFile(root_ / "latin1-\xe9.txt", "x");
    WriteFile(root_ / "\"quoted\".txt", "x");

    const ToolRun text = Tool({"status"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Names come in byte order, the quote before the letters and "la" before "li". Unescaped, the
    // line break would split one file over two lines and make four entries.
    EXPECT_EQ(Lines(text.out), (std::vector<std::string>{"new:      \"\\\"quoted\\\".txt\"",
                                                         "new:      \"latin1-\\xe9.txt\"",
                                                         "new:      \"line\\nbreak.txt\""}))
        << text.out;
    const ToolRun porcelain = Tool({"status", "--porcelain"});
    EXPECT_EQ(Lines(porcelain.out).size(), 3u) << porcelain.out;

    const ToolRun json = Tool({"status", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // With exceptions off, bad input gives a discarded value instead of throwing. A raw 0xe9 in
    // the output would end up there, as the parser accepts only UTF-8.
    const auto parsed = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << json.out;
    EXPECT_EQ(parsed["files"].size(), 3u);

    const ToolRun commit = Tool({"commit", "-m", "odd"});
    EXPECT_EQ(commit.status, 1);
    EXPECT_NE(commit.err.find("\"/latin1-\\xe9.txt\""), std::string::npos) << commit.err;
}

// Ctrl-C, or the terminal closing (SIGHUP), while a clone downloads: the clone stops, removes
// the folder it made (and the parent it made for it) and exits as interrupted; no temporary
// file stays anywhere.
TEST_F(LocalWorkTest, InterruptedCloneLeavesNothingBehind) {
    using services::repository::testing::AssetRecord;
    using services::repository::testing::FileRecord;
    using services::repository::testing::Framing;
    using services::repository::testing::RevisionRecord;
    using services::repository::testing::Sha256Of;
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        // A new server for each signal, so downloads() starts from zero in both rounds.
        services::repository::testing::HostileServer hostile;
        const std::string big(1 << 20, 'b');
        // The stalled answer keeps the download open, so the signal is sure to arrive in the
        // middle of the clone.
        hostile.Serve("big", {big, Framing::Stall});
        hostile.Answer(
            "fetchAssetByTitle",
            {{"assetByTitle",
              AssetRecord("slow",
                          RevisionRecord("r1", {FileRecord("/big.bin", Sha256Of(big), "big")}))}});
        const fs::path work = fs::path(base_) / ("work-" + std::to_string(signal));
        fs::create_directories(work);
        // The logs lie outside work, which has to be empty at the end.
        const std::string logs = cubbo::testsupport::MakeTempDir("cubbo-interrupt-");
        // "made" does not exist yet, so the tool has to create both the parent and the clone
        // folder, and remove both.
        const pid_t pid = cubbo_cli_test::StartTool(
            work.string(), {"--server", hostile.url(), "clone", "slow", "made/slow"},
            logs + "/out", logs + "/err");
        ASSERT_GT(pid, 0);

        // Once the download has begun (and stalled half way), the signal comes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The loop also ends at the deadline; the check after it tells a started download from a
        // timeout.
        while (hostile.downloads() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(hostile.downloads(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Shows that there is something to clean up; without it, a clone that had written nothing
        // would pass the final check too.
        ASSERT_TRUE(fs::exists(work / "made/slow/.cubbo-cli"));
        ::kill(pid, signal);

        int status = 0;
        const auto stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // With WNOHANG, waitpid returns 0 while the tool still runs. Polling lets a clone that
        // ignores the signal fail after 30 seconds instead of blocking the test.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            // The tool is killed and waited for before the failure returns, so no process outlives
            // the test.
            if (std::chrono::steady_clock::now() > stopBy) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                FAIL() << "the clone went on after the signal";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The tool has to catch the signal, clean up and exit by itself; death by the signal's
        // default action fails here.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        // The shell's convention for an interrupted command: 130 for SIGINT (2) and 129 for SIGHUP
        // (1).
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << ReadFile(logs + "/err");
        EXPECT_NE(ReadFile(logs + "/err").find("interrupted"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(work)) << "left behind in " << work;
        cubbo::testsupport::RemoveAll(logs);
    }
}

}  // namespace
