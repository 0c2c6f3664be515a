/*
 * Runs a helper program through RunProgram and compares the arguments it wrote to a file with the
 * ones passed. The fixture names that file in RECORD_ARGUMENTS_TO, the child reads the name from
 * its environment, and recorded() parses the result once RunProgram has returned. Further tests
 * check the error texts for a failed start and a nonzero exit and, on Windows, command line
 * quoting.
 */
#include "cornice/platform/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cornice/platform/tests/temp_folder.h"
#include "devserver/testsupport/scoped_env.h"

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/wide_string.h"
#endif

namespace cornice::platform {
namespace {

// The helper program built beside this test (record_arguments.cpp).
std::string recorderProgram() {
#ifdef _WIN32
    std::wstring self(32768, L'\0');
    // The call returns the length without the terminating NUL, so the resize cuts the buffer to
    // the path itself.
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::filesystem::path me(self);
#else
    std::filesystem::path me = std::filesystem::read_symlink("/proc/self/exe");
#endif
    return PathToUTF8(me.parent_path() / RECORD_ARGUMENTS_NAME);
}

// Parses what the recorder wrote.
std::vector<std::string> recorded(const std::string& file) {
    std::ifstream in(PathFromUTF8(file), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    std::vector<std::string> out;
    std::size_t at = 0;
    // The length alone decides where an argument ends, so colons and line ends inside it do no
    // harm. For "3:a b\n" the colon is at 1, three bytes are taken from 2, and the next record
    // starts at 1 + 1 + 3 + 1 = 6.
    while (at < text.size()) {
        std::size_t colon = text.find(':', at);
        std::size_t length = std::stoul(text.substr(at, colon - at));
        out.push_back(text.substr(colon + 1, length));
        at = colon + 1 + length + 1;
    }
    return out;
}

class RunProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        record_ = dir_.Join("arguments");
        env_.Set("RECORD_ARGUMENTS_TO", record_);
    }
    TempFolder dir_;
    std::string record_;
    cubbo::testsupport::ScopedEnv env_;
};

TEST_F(RunProgramTest, EachArgumentArrivesUnchangedWithoutAShell) {
    const std::vector<std::vector<std::string>> cases = {
        {"url.dll,FileProtocolHandler", "http://127.0.0.1:1/a?b=c&d=e"},
        {"a b", "\t", "\"quoted\"", "'single'", ""},
        {"trailing\\", "\\\\server\\share\\", "back\\\"slash", "a\\\\\"b"},
        {"http://x/;touch pwned;$(touch pwned)`touch pwned`|more&calc^%PATH%"},
        {"--help", "-", "ünïcødé ✓ 日本"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        auto r = RunProgram(recorderProgram(), arguments);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(recorded(record_), arguments);
    }
    // A shell would have run the touch commands above and left this file in the working directory.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(RunProgramTest, FailuresToStartAndNonZeroExitsAreErrors) {
    env_.Set("RECORD_ARGUMENTS_EXIT", "3");
    auto r = RunProgram(recorderProgram(), {"x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), recorderProgram() + ": exit status 3");

    const std::string missing = dir_.Join("no-such-program");
    r = RunProgram(missing, {});
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so the text after the
    // prefix is left open.
    EXPECT_EQ(r.error().message().rfind("exec: \"" + missing + "\": ", 0), 0u)
        << r.error().message();
}

#ifdef _WIN32
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(Narrow(WindowsCommandLine("C:\\Windows\\system32\\rundll32.exe",
                                        {"url.dll,FileProtocolHandler", "http://x/?a=1&b"})),
              "C:\\Windows\\system32\\rundll32.exe url.dll,FileProtocolHandler http://x/?a=1&b");
    EXPECT_EQ(Narrow(WindowsCommandLine("C:\\Program Files\\p.exe", {"a b", "c\\\"", "d\\"})),
              "\"C:\\Program Files\\p.exe\" \"a b\" \"c\\\\\\\"\" d\\");
}
#endif

}  // namespace
}  // namespace cornice::platform
