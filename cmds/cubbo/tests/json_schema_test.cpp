// Every `--json` output of `cubbo` matches its schema in docs/cli-json.md (checked by the
// jsonschema validator), with no key the document does not name.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cmds/cubbo/tests/tool_run.h"
#include "devserver/testsupport/dev_server.h"

namespace {

namespace fs = std::filesystem;
using cubbo_cli_test::RunTool;
using cubbo_cli_test::ToolRun;
using cubbo_cli_test::WriteFile;

// The checker's verdict on output against the schema named name: "" when it matches.
std::string SchemaProblems(const std::string& name, const std::string& output,
                           const std::string& scratch) {
    // The checker reads its input from a file because popen with "r" gives only its output back.
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the command starts. Each call overwrites the same file, so calls sharing a scratch folder
    // must run one after another.
    const std::string input = scratch + "/output.json";
    std::ofstream(input, std::ios::binary) << output;
    // The paths are quoted for the shell, so they may hold spaces but no single quote; name goes
    // in bare and must be a single word. Errors join the report through 2>&1.
    const std::string command = std::string("'") + CUBBO_SOURCE_DIR +
                                "/cmds/cubbo/tests/check_json_schema.py' '" + CUBBO_SOURCE_DIR +
                                "/docs/cli-json.md' " + name + " <'" + input + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run the checker";
    std::string report;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
    // The exit status alone decides. A checker that fails silently gets a fixed text, since an
    // empty result would read as a match.
    const int status = ::pclose(pipe);
    if (status != 0 && report.empty()) report = "the checker failed";
    return status == 0 ? "" : report;
}

TEST(JsonSchemaTest, EveryJsonOutputMatchesTheDocument) {
    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    const std::string base = cubbo::testsupport::MakeTempDir("cubbo-json-");
    WriteFile(fs::path(base) / "seed/a.txt", "a");
    WriteFile(fs::path(base) / "seed/sub/b.txt", "b");
    server->Seed("Icons", base + "/seed");
    server->Seed("Oak Table", base + "/seed", "first", {"Icons"});
    server->Seed("Empty Shelf", base + "/seed");
    const fs::path root = fs::path(base) / "oak";
    ASSERT_EQ(RunTool(base, {"--server", server->url(), "clone", "Oak Table", "oak"}).status, 0);

    // Local changes of every kind, and a conflicting revision on the server.
    WriteFile(root / "a.txt", "mine");
    WriteFile(root / "new.txt", "new");
    fs::remove(root / "sub/b.txt");
    // The server's a.txt goes from "a" to "theirs" while the clone holds "mine", so both sides
    // differ from the common base.
    WriteFile(fs::path(base) / "seed/a.txt", "theirs");
    server->Seed("Oak Table", base + "/seed", "second", {"Icons"});

    struct Case {
        std::string schema;
        std::vector<std::string> args;
        int status = 0;
        // Does nothing by default, so the loop can call it for every case without a check.
        std::function<void()> before = [] {};
    };
    // The order matters: all cases share one clone, and each starts from what the one before left.
    // The soft update needs the conflict made above, and the commit needs that update first.
    const std::vector<Case> cases = {
        {"status", {"status", "--json"}},
        {"info", {"info", "--json"}},
        {"assets", {"assets", "--json", "--server", server->url()}},
        {"assets", {"assets", "--json", "--server", server->url(), "--search", "Oak"}},
        {"update", {"update", "--soft", "--json"}, 3},  // conflicts
        {"status", {"status", "--json"}},  // after the update: the kept local version
        {"commit", {"commit", "-m", "mine", "--json"}},
        {"status", {"status", "--json"}},  // clean
        {"info", {"info", "--json"}},
        {"saved", {"saved", "--json"}},  // none yet
        // A hard update over a local edit saves it aside.
        {"update",
         {"update", "--json"},
         3,
         [&] {
             // Runs just before its own command. Made any earlier, this edit would show up in the
             // status and commit cases above.
             WriteFile(root / "a.txt", "mine again");
             WriteFile(fs::path(base) / "seed/a.txt", "theirs again");
             server->Seed("Oak Table", base + "/seed", "third", {"Icons"});
         }},
        {"saved", {"saved", "--json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        c.before();
        const ToolRun r = RunTool(root.string(), c.args);
        // A wrong status ends the test because later cases build on this one; a schema mismatch
        // leaves the state intact, so the loop goes on.
        ASSERT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(SchemaProblems(c.schema, r.out, base), "") << r.out;
    }
    cubbo::testsupport::RemoveAll(base);
}

TEST(JsonSchemaTest, TheCheckerRefusesWhatTheDocumentDoesNotSay) {
    const std::string scratch = cubbo::testsupport::MakeTempDir("cubbo-json-");
    // The accepted form comes first, so each refusal below is due to its one difference: no
    // version, another version, an extra key, or a line break inside the object.
    EXPECT_EQ(SchemaProblems("commit", "{\"version\":1,\"revision\":\"r1\"}\n", scratch), "");
    for (const std::string& wrong :
         {"{\"revision\":\"r1\"}\n", "{\"version\":2,\"revision\":\"r1\"}\n",
          "{\"version\":1,\"revision\":\"r1\",\"RevisionId\":\"r1\"}\n",
          "{\"version\":1,\n\"revision\":\"r1\"}\n"}) {
        SCOPED_TRACE(wrong);
        EXPECT_NE(SchemaProblems("commit", wrong, scratch), "");
    }
    cubbo::testsupport::RemoveAll(scratch);
}

}  // namespace
