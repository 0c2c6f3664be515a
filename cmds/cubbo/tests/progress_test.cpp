// The progress of `cubbo` transfers as a user sees it in a terminal (a pseudo-terminal), and
// off a terminal: percentage, files done of total, bytes, rate, and a summary at the end.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cmds/cubbo/tests/tool_run.h"
#include "devserver/testsupport/dev_server.h"

namespace {

namespace fs = std::filesystem;

struct TerminalRun {
    int status = -1;
    std::string screen;  // everything written to the terminal, standard output and error
};

// Runs the tool in cwd with a pseudo-terminal as its standard input, output and error.
TerminalRun RunInTerminal(const std::string& cwd, const std::vector<std::string>& args) {
    std::vector<std::string> all = {CUBBO_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::chdir(cwd.c_str()) == 0) ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TerminalRun run;
    if (pid < 0) return run;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.screen.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the tool has closed the terminal
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool Matches(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

TEST(ProgressTest, ALineWithTotalsAndRateInATerminalAndOnlyTheSummaryOffIt) {
    auto server = cubbo::testsupport::DevServer::Start();
    cubbo::testsupport::ScopedHome home(server->TokenJson());
    const std::string base = cubbo::testsupport::MakeTempDir("cubbo-progress-");
    const std::string seed = base + "/seed";
    fs::create_directories(seed);
    for (int i = 0; i < 24; ++i) {
        std::ofstream(seed + "/file" + std::to_string(i) + ".bin", std::ios::binary)
            << std::string(64 * 1024, static_cast<char>('a' + i));
    }
    server->Seed("Big", seed);

    const std::string rate = R"( \| [0-9.]+ (B|KiB|MiB|GiB)/s)";
    // In the terminal: the line is drawn in place (carriage return, erase the line) while the
    // files arrive, then the summary ends it.
    const TerminalRun clone = RunInTerminal(base, {"--server", server->url(), "clone", "Big"});
    ASSERT_EQ(clone.status, 0) << clone.screen;
    EXPECT_TRUE(Matches(clone.screen, R"(\r\x1b\[KDownloading: [0-9]+% \([0-9]+/24 files\), )"))
        << clone.screen;
    EXPECT_TRUE(Matches(clone.screen, R"(\r\x1b\[KDownloading: 100% \(24/24 files\), 1\.5 MiB)" +
                                          rate + R"(, done\.\r\n)"))
        << clone.screen;
    EXPECT_TRUE(Matches(clone.screen, "Cloned 'Big' into 'Big' \\(24 files\\)\r\n$"))
        << clone.screen;

    // An upload knows its bytes: the percentage and "of" are those of the bytes.
    std::ofstream(base + "/Big/extra.bin", std::ios::binary) << std::string(1024 * 1024, 'x');
    const TerminalRun commit = RunInTerminal(base + "/Big", {"commit", "-m", "more"});
    ASSERT_EQ(commit.status, 0) << commit.screen;
    EXPECT_TRUE(
        Matches(commit.screen, R"(\r\x1b\[KUploading: 100% \(25/25 files\), 2\.5 MiB of 2\.5 MiB)" +
                                   rate + R"(, done\.\r\n)"))
        << commit.screen;

    // --quiet: nothing but what the command prints as its result.
    const TerminalRun quiet =
        RunInTerminal(base, {"-q", "--server", server->url(), "clone", "Big", "Quiet"});
    ASSERT_EQ(quiet.status, 0) << quiet.screen;
    EXPECT_EQ(quiet.screen, "");

    // Off a terminal: the summary alone, one line (the asset now has the commit's 25 files).
    const cubbo_cli_test::ToolRun plain =
        cubbo_cli_test::RunTool(base, {"--server", server->url(), "clone", "Big", "Plain"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(Matches(plain.err,
                        "^Downloading: 100% \\(25/25 files\\), 2\\.5 MiB" + rate + ", done\\.\n$"))
        << plain.err;
    cubbo::testsupport::RemoveAll(base);
}

}  // namespace
