// How `cubbo` behaves as a command-line tool, run as a process: help, suggestions for misspelt
// commands, the working copy found from a sub-folder, paths relative to the current folder, the
// advice each kind of failure gives, and the exit statuses.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmds/cubbo/tests/tool_run.h"
#include "devserver/testsupport/dev_server.h"
#include "devserver/testsupport/free_port.h"
#include "services/repository/tests/native_path.h"

namespace {

namespace fs = std::filesystem;
using cubbo_cli_test::ReadFile;
using cubbo_cli_test::RunTool;
using cubbo_cli_test::ToolRun;
using cubbo_cli_test::WriteFile;
using services::repository::testing::NativePath;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One server for the whole suite, with one asset; every test gets its own home and folder.
class CliTest : public ::testing::Test {
  protected:
    // Runs once, before the first test. The server is held by a raw static pointer, so
    // TearDownTestSuite has to delete it. Its asset has one file at the root and one in a
    // sub-folder, which the tests on relative paths need.
    static void SetUpTestSuite() {
        server_ = cubbo::testsupport::DevServer::Start().release();
        const std::string content = cubbo::testsupport::MakeTempDir("cubbo-cli-seed-");
        WriteFile(fs::path(content) / "a.txt", "a");
        WriteFile(fs::path(content) / "sub/b.txt", "b");
        server_->Seed("Oak Table", content, "first");
        cubbo::testsupport::RemoveAll(content);
    }
    static void TearDownTestSuite() { delete server_; }

    // The home holds a valid sign-in, so a test that wants another state has to set up a home of
    // its own.
    void SetUp() override {
        home_ = std::make_unique<cubbo::testsupport::ScopedHome>(server_->TokenJson());
        base_ = cubbo::testsupport::MakeTempDir("cubbo-cli-");
    }
    void TearDown() override { cubbo::testsupport::RemoveAll(base_); }

    // Runs the tool in the folder named by in, taken relative to base_. An empty in means base_
    // itself.
    ToolRun Tool(const std::vector<std::string>& args, const std::string& in = "") {
        return RunTool(in.empty() ? base_ : (fs::path(base_) / in).string(), args);
    }
    // A working copy of "Oak Table" in base_/oak.
    void Clone() {
        // A failed ASSERT leaves only this helper, not the test that called it, so a broken clone
        // also shows up as later failures in that test.
        ToolRun r = Tool({"--server", server_->url(), "clone", "Oak Table", "oak"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Shared by all tests of the suite. A test that added assets or revisions to it would change
    // what the tests after it see.
    static cubbo::testsupport::DevServer* server_;
    std::unique_ptr<cubbo::testsupport::ScopedHome> home_;
    std::string base_;
};

cubbo::testsupport::DevServer* CliTest::server_ = nullptr;

TEST_F(CliTest, HelpNamesEveryValueAndShowsGlobalOptionsAndExamples) {
    const ToolRun tool = Tool({"help"});
    ASSERT_EQ(tool.status, 0) << tool.err;
    // The command and the option have to print the same text, so the checks below on tool.out hold
    // for both.
    EXPECT_EQ(tool.out, Tool({"--help"}).out);
    EXPECT_EQ(tool.out.rfind("Usage: cubbo [-C DIR] [--server URL] [-q] [-h] [--version] "
                             "COMMAND [ARGS]\n",
                             0),
              0u)
        << tool.out;
    for (const char* command : {"clone", "status", "update", "commit", "restore", "saved",
                                "artifacts", "info", "assets", "login", "help"}) {
        // The line feed, the indent and the space after the name tie the match to an entry of the
        // command list. A command merely mentioned in a sentence would not count.
        EXPECT_TRUE(Contains(tool.out, std::string("\n  ") + command + " ")) << command;
    }
    // The completion command works, as the next test shows, but is kept out of the list.
    EXPECT_FALSE(Contains(tool.out, "completion"));

    struct Case {
        std::string command, usage;
    };
    const std::vector<Case> cases = {
        {"clone", "Usage: cubbo [-C DIR] [--server URL] [-q] clone TITLE [DIR]\n"},
        {"status", "Usage: cubbo [-C DIR] [--server URL] [-q] status [--json] [--porcelain]\n"},
        {"commit",
         "Usage: cubbo [-C DIR] [--server URL] [-q] commit -m MESSAGE [--json] [--force]\n"},
        {"restore", "Usage: cubbo [-C DIR] [--server URL] [-q] restore [--saved ID] PATH...\n"},
        {"saved", "Usage: cubbo [-C DIR] [--server URL] [-q] saved [--json]\n"},
        {"assets", "Usage: cubbo [-C DIR] [--server URL] [-q] assets [--search WORDS] [--json]\n"},
        {"help", "Usage: cubbo [-C DIR] [--server URL] [-q] help [COMMAND]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ToolRun help = Tool({"help", c.command});
        ASSERT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(c.usage, 0), 0u) << help.out;
        // The help text of a command has to be the same whichever way it is asked for.
        EXPECT_EQ(Tool({c.command, "--help"}).out, help.out);
        EXPECT_TRUE(Contains(help.out, "\nGlobal options:\n  -C DIR ")) << help.out;
        EXPECT_TRUE(Contains(help.out, "\nExample")) << help.out;
        EXPECT_TRUE(Contains(help.out, "\n  cubbo " + c.command)) << help.out;
        // TEXT would be a placeholder that tells the user nothing. Values are to be named for what
        // they hold, such as DIR, MESSAGE or WORDS.
        EXPECT_FALSE(Contains(help.out, "TEXT")) << help.out;
        // The tests start the tool by its full path, but usage lines and examples have to call it
        // 'cubbo'.
        EXPECT_FALSE(Contains(help.out, CUBBO_TOOL_PATH)) << help.out;
    }
}

// Runs a shell command line in folder and returns its standard output.
std::string Shell(const std::string& folder, const std::string& commandLine) {
    // The && keeps the command from running in the wrong folder when cd fails. Only standard
    // output is read, and the exit status is dropped, so callers have to judge by the text they
    // get back.
    FILE* pipe = ::popen(("cd '" + folder + "' && " + commandLine).c_str(), "r");
    // A pipe that cannot be opened gives the same empty result as a command that prints nothing.
    // Callers therefore expect some output.
    if (pipe == nullptr) return "";
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

TEST_F(CliTest, ShellCompletionsKnowTheCommandsOptionsAndValues) {
    // This folder and the file below are what the path completions find: 'pla' after -C has to
    // give the folder, and 'not' after restore the file.
    fs::create_directories(fs::path(base_) / "plain");
    std::ofstream(fs::path(base_) / "notes.txt") << "n";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before bash reads it.
    std::ofstream(fs::path(base_) / "cubbo.bash") << Tool({"completion", "bash"}).out;
    // Completes the words after "cubbo" as bash would when TAB is pressed after the last one.
    const std::string complete =
        "bash -c 'source ./cubbo.bash; c() { COMP_WORDS=(cubbo \"$@\"); "
        "COMP_CWORD=$#; COMPREPLY=(); _cubbo; echo \"${COMPREPLY[*]}\"; }; "
        "c sta; c status --j; c help cl; c -C pla; c restore not; c --server URL comm; c status -'";
    // One line for each call of c, in order. In 'c --server URL comm' the script has to skip URL
    // as the value of --server and still see 'comm' as the start of a command. A lone '-' after
    // status offers the command's own options first and then the global ones.
    EXPECT_EQ(Shell(base_, complete),
              "status\n--json\nclone\nplain\nnotes.txt\ncommit\n"
              "--json --porcelain -C --server -q --quiet -h --help --version\n");

    const std::string zsh = Tool({"completion", "zsh"}).out;
    // The opening quote and the colon match an entry of the form 'name:description', not the bare
    // word somewhere else in the script.
    for (const char* command : {"'clone:", "'status:", "'restore:", "'help:"}) {
        EXPECT_TRUE(Contains(zsh, command)) << command;
    }
    // Checked only where zsh is installed at this path. With -n zsh parses the script without
    // running it, and 'parsed' is printed only if that succeeds.
    if (fs::exists("/usr/bin/zsh")) {
        std::ofstream(fs::path(base_) / "_cubbo") << zsh;
        EXPECT_EQ(Shell(base_, "zsh -n _cubbo && echo parsed"), "parsed\n");
    }
}

TEST_F(CliTest, UsageErrorsSuggestAndExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the whole standard error, or a part of it after "~"
    };
    // The whole message, blank line included. It has to be the same for a misspelt command, for a
    // misspelt argument of help and when global options come first.
    const std::string unknown =
        "cubbo: 'stauts' is not a cubbo command. See 'cubbo help'.\n\n"
        "The most similar command is\n\tstatus\n";
    // 'comit' lacks one letter and so finds commit. 'xyzzy' is more than two edits from every
    // command, so its message ends after the first line. No arguments at all also counts as a
    // usage error and prints the usage.
    const std::vector<Case> cases = {
        {{"stauts"}, unknown},
        {{"help", "stauts"}, unknown},
        {{"-C", ".", "stauts", "--json"}, unknown},
        {{"comit", "-m", "x"}, "~The most similar command is\n\tcommit\n"},
        {{"xyzzy"}, "cubbo: 'xyzzy' is not a cubbo command. See 'cubbo help'.\n"},
        {{}, "~Usage: cubbo "},
        {{"status", "--bogus"}, "~cubbo: unexpected argument '--bogus'\nUsage: cubbo"},
        {{"--bogus", "status"}, "~--bogus"},
        {{"commit"}, "~See 'cubbo help commit'.\n"},
        {{"clone"}, "~TITLE"},
        {{"clone", ""}, "~TITLE is empty"},
        {{"status", "info"}, "~unexpected argument 'info'"},
        {{"status", "--json", "--porcelain"}, "~--porcelain"},
        {{"-C"}, "~-C"},
        {{"completion", "fish"}, "~fish"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const ToolRun r = Tool(c.args);
        // Status 2 is kept for a wrong command line. Failures while a command does its work give
        // 1, as the next test checks.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The marker is cut off before the search. Without it the text must match to the last
        // byte, so that nothing unexpected can follow.
        if (c.err.rfind("~", 0) == 0) {
            EXPECT_TRUE(Contains(r.err, c.err.substr(1))) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // Asking for the version is not an error: it goes to standard output with status 0.
    const ToolRun version = Tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "cubbo 0.1.0\n");
}

TEST_F(CliTest, FailuresSayWhatToDoNext) {
    // The clone gives the cases below an intact working copy, and its metadata file is the source
    // of the damaged one.
    Clone();
    fs::create_directories(fs::path(base_) / "plain/deeper");
    // What a clone killed before it could clean up leaves: the metadata folder, no metadata file.
    fs::create_directories(fs::path(base_) / "killed/.cubbo-cli/content");
    // A metadata file cut short (a disk that filled up under another program's write).
    fs::create_directories(fs::path(base_) / "damaged/.cubbo-cli");
    {
        // Read and written in binary mode so that no byte is translated, and in a block of its own
        // so that both streams are closed before the tool runs.
        std::ifstream whole(fs::path(base_) / "oak/.cubbo-cli/repo_data", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(whole)), {});
        std::ofstream(fs::path(base_) / "damaged/.cubbo-cli/repo_data", std::ios::binary)
            << bytes.substr(0, bytes.size() / 2);
    }
    // The port was free a moment ago and nothing listens there, so a connection to it is refused.
    const std::string closed = "http://127.0.0.1:" + std::to_string(cubbo::testsupport::FreePort());
    std::string forged = server_->TokenJson();
    // 16 is the length of the searched text, from the quote before access_token to the one that
    // opens its value. The value then runs up to the next quote. This relies on TokenJson writing
    // no space after the colon.
    const auto at = forged.find("\"access_token\":\"") + 16;
    forged.replace(at, forged.find('"', at) - at, "forged");
    // An expired token whose refresh the identity service refuses.
    std::string expired = server_->TokenJson(-60);
    // As above, with 17 for the longer name. The rest of the token stays as it was, so the refusal
    // comes from the refresh.
    const auto refresh = expired.find("\"refresh_token\":\"") + 17;
    expired.replace(refresh, expired.find('"', refresh) - refresh, "forged");

    struct Case {
        std::string name;
        std::string token;  // "-" for no token file at all
        std::string in;     // folder under the test's folder
        std::vector<std::string> args;
        std::vector<std::string> err;  // parts of standard error
    };
    // Left without a line end on purpose. Cases add either a line feed or ' again', which tells
    // the advice for someone who never signed in from the advice after a refused sign-in.
    const std::string login = "hint: run 'cubbo login' to sign in";
    // The cases run in order and share one folder. 'nothing to commit' holds only because the
    // failing commands before it leave oak exactly as it was cloned.
    const std::vector<Case> cases = {
        {"not signed in",
         "-",
         "",
         {"--server", server_->url(), "clone", "Oak Table", "x"},
         {"cubbo: not signed in", login + "\n"}},
        {"not signed in, assets", "-", "", {"--server", server_->url(), "assets"}, {login + "\n"}},
        {"not signed in, working copy", "-", "oak", {"update"}, {login + "\n"}},
        {"sign-in refused",
         forged,
         "",
         {"assets", "--server", server_->url()},
         {"cubbo: the sign-in was refused: returned error 401", login + " again\n"}},
        {"sign-in expired",
         expired,
         "",
         {"assets", "--server", server_->url()},
         {"cubbo: the sign-in was refused: oauth2: ", login + " again\n"}},
        {"sign-in refused, working copy",
         forged,
         "oak/sub",
         {"update"},
         {"401", login + " again\n"}},
        {"server unreachable",
         "",
         "",
         {"--server", closed, "clone", "Oak Table", "y"},
         {"cubbo: cannot reach the server at " + closed + ": ",
          "hint: check that the server is running"}},
        {"not a working copy",
         "",
         "plain/deeper",
         {"status"},
         {"cubbo: not a working copy (or any of its parent folders): " +
              (fs::path(base_) / "plain" / "deeper").string() + "\n",
          "hint: run the command inside a working copy, name one with -C DIR"}},
        {"not a working copy, -C",
         "",
         "",
         {"-C", "plain", "info"},
         {"not a working copy (or any of its parent folders): " +
          (fs::path(base_) / "plain").string() + "\n"}},
        {"-C to nowhere",
         "",
         "",
         {"-C", "nowhere", "status"},
         {"cubbo: cannot change to 'nowhere': No such file or directory\n"}},
        {"folder exists",
         "",
         "",
         {"--server", server_->url(), "clone", "Oak Table", "oak"},
         {"cubbo: '" + (fs::path(base_) / "oak").string() + "' already exists\n",
          "hint: clone into a new folder: cubbo clone TITLE DIR\n"}},
        {"clone into a clone that did not finish",
         "",
         "",
         {"--server", server_->url(), "clone", "Oak Table", "killed"},
         {"cubbo: '" + (fs::path(base_) / "killed").string() + "' holds a clone that did not finish\n",
          "hint: remove that folder and clone again: cubbo clone TITLE DIR\n"}},
        {"inside a clone that did not finish",
         "",
         "killed",
         {"status"},
         {"cubbo: '" + (fs::path(base_) / "killed").string() + "' holds a clone that did not finish\n",
          "hint: remove that folder and clone again"}},
        {"damaged metadata file",
         "",
         "damaged",
         {"status"},
         {"cubbo: the working copy's metadata file (.cubbo-cli/repo_data) is damaged: ",
          "hint: clone the asset again into a new folder, then copy your changed files over\n"}},
        {"no such asset",
         "",
         "",
         {"--server", server_->url(), "clone", "Pine"},
         {"cubbo: Asset not found\n", "hint: 'cubbo assets' lists the assets of the server\n"}},
        {"nothing to commit", "", "oak", {"commit", "-m", "x"}, {"cubbo: nothing to commit\n"}},
        {"not in the base",
         "",
         "oak/sub",
         {"restore", "c.txt"},
         {"cubbo: file 'c.txt' not in index\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A '-' becomes an empty string, an empty token becomes the suite's valid sign-in, and
        // anything else is used as it is. The home lasts for one round, so no sign-in carries over
        // to the next case.
        cubbo::testsupport::ScopedHome home(c.token == "-"    ? ""
                                            : c.token.empty() ? server_->TokenJson()
                                                              : c.token);
        const ToolRun r = Tool(c.args, c.in);
        EXPECT_EQ(r.status, 1);
        // Errors go to standard error alone, so a script that reads the output never takes a
        // message for data.
        EXPECT_EQ(r.out, "");
        for (const std::string& part : c.err) EXPECT_TRUE(Contains(r.err, part)) << r.err;
    }
    // x is the target of the clone tried without a sign-in. A refused clone must not leave a
    // folder behind, or the next attempt would be told that it already exists.
    EXPECT_FALSE(fs::exists(fs::path(base_) / "x"));
}

TEST_F(CliTest, WhatAServerSaysReachesTheTerminalEscaped) {
    httplib::Server hostile;
    hostile.Post("/query", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        // The literal is split before '1m' because a hexadecimal escape takes every hex digit that
        // follows: \x9b1 would be read as one number.
        res.set_content(
            "\x1b]0;owned\x07\x1b[2Jgone\xc2\x9b"
            "1m\nsecond line",
            "text/plain");
    });
    // Binding comes before the thread starts, so the port number is known by the time the tool is
    // given the address.
    const int port = hostile.bind_to_any_port("127.0.0.1");
    std::thread serve([&hostile] { hostile.listen_after_bind(); });
    const ToolRun r = Tool({"--server", "http://127.0.0.1:" + std::to_string(port), "assets"});
    // stop makes the listening call return, and only then can join finish. The checks come after
    // the join: an ASSERT that returned earlier would destroy a thread still joinable and end the
    // whole test program.
    hostile.stop();
    serve.join();
    EXPECT_EQ(r.status, 1);
    // An error message keeps its line feeds, so 'second line' really starts a new line. The two
    // bytes of U+009B show as two escapes.
    EXPECT_EQ(r.err,
              "cubbo: returned error 500 Internal Server Error: "
              "\\x1b]0;owned\\x07\\x1b[2Jgone\\xc2\\x9b1m\nsecond line\n");
}

TEST_F(CliTest, WorksFromAnySubFolderWithPathsRelativeToIt) {
    Clone();
    const fs::path root = fs::path(base_) / "oak";
    // One change of each kind: a.txt modified, b.txt removed and c.txt new. The first lies outside
    // sub, so its path has to climb out of that folder.
    WriteFile(root / "a.txt", "edited");
    fs::remove(root / "sub/b.txt");
    WriteFile(root / "sub/c.txt", "new");

    struct Case {
        std::string in;
        std::vector<std::string> args;
        std::string out;
    };
    // What status prints for a reader in oak/sub, however the tool got there: started in it, or
    // sent there by -C before or after the command.
    const std::string fromSub =
        "modified: " + NativePath("../a.txt") + "\nremoved:  b.txt\nnew:      c.txt\n";
    // The porcelain form counts paths from the root of the working copy and always uses forward
    // slashes, so a script gets the same text from any folder.
    const std::string porcelain = "M a.txt\nD sub/b.txt\nA sub/c.txt\n";
    // A second -C is taken relative to the first, so 'oak' and then 'sub' end in oak/sub. The last
    // case starts inside the metadata folder itself, from where the root still has to be found.
    const std::vector<Case> cases = {
        {"oak",
         {"status"},
         "modified: a.txt\nremoved:  " + NativePath("sub/b.txt") + "\nnew:      " +
             NativePath("sub/c.txt") + "\n"},
        {"oak/sub", {"status"}, fromSub},
        {"", {"-C", "oak/sub", "status"}, fromSub},
        {"", {"-C", "oak", "-C", "sub", "status"}, fromSub},
        {"oak", {"status", "-C", "sub"}, fromSub},
        {"oak/sub", {"status", "--porcelain"}, porcelain},
        {"", {"status", "--porcelain", "-C", "oak"}, porcelain},
        {"oak/.cubbo-cli/content", {"status", "--porcelain"}, porcelain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in + " " + c.args.front());
        const ToolRun r = Tool(c.args, c.in);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }

    // What status prints, restore takes back, from where status printed it.
    ASSERT_EQ(Tool({"restore", "../a.txt", "b.txt"}, "oak/sub").status, 0);
    // Restore has to put back the content of an edited file and also bring back a file that was
    // deleted.
    EXPECT_EQ(ReadFile((root / "a.txt").string()), "a");
    EXPECT_EQ(ReadFile((root / "sub/b.txt").string()), "b");
    // The new file was not named and is not part of the base, so restore leaves it alone and it is
    // the one change left.
    EXPECT_EQ(Tool({"status"}, "oak/sub").out, "new:      c.txt\n");
    fs::remove(root / "sub/c.txt");
    // With the new file gone the folder matches the base again, and status says so in words
    // instead of printing nothing.
    EXPECT_EQ(Tool({"status"}, "oak").out,
              "nothing to commit: the files are those of the base revision\n");
}

}  // namespace
