// Compiles the generated Windows resources with the MinGW resource compiler and reads them back,
// so a mistake in the generated script or a metadata value shows on Linux too.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>
#include "devserver/testsupport/file_text.h"

namespace {

namespace fs = std::filesystem;

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    result.status = pclose(pipe);
    return result;
}

TEST(WindowsResourcesTest, CompileWithWindresAndHoldTheMetadata) {
    const fs::path dir = CUBBO_WINDOWS_RESOURCES_DIR;
    const fs::path out =
        fs::path(::testing::TempDir()) / ("cubbo-daemon-" + std::to_string(getpid()) + ".res.o");
    const fs::path dump =
        fs::path(::testing::TempDir()) / ("cubbo-daemon-" + std::to_string(getpid()) + ".dump.rc");
    // windres resolves the manifest and icon relative to the working folder. Without a MinGW
    // compiler it needs the host's cpp as its preprocessor.
    const std::string windres = std::string(CUBBO_WINDRES);
    CommandResult compiled = run("cd '" + dir.string() + "' && " + windres +
                                 " --preprocessor=cpp --preprocessor-arg=-DRC_INVOKED"
                                 " cubbo-daemon.rc -O coff -o '" +
                                 out.string() + "'");
    ASSERT_EQ(compiled.status, 0) << compiled.output;

    // Decompile the object back into a resource script to see what it holds.
    CommandResult decompiled =
        run(windres + " -J coff -i '" + out.string() + "' -O rc -o '" + dump.string() + "'");
    ASSERT_EQ(decompiled.status, 0) << decompiled.output;
    const std::string rc = cubbo::testsupport::ReadFileText(dump);

    const char* wants[] = {
        "FILEVERSION 0, 1, 0, 1",
        "VALUE \"FileDescription\", \"Ferrovale Cubbo Daemon\"",
        "VALUE \"ProductName\", \"Ferrovale Cubbo Daemon\"",
        "VALUE \"ProductVersion\", \"0.1.0.1\"",
        // The manifest, as resource 1 of type 24.
        "1 24 /* RT_MANIFEST */",
        "<assemblyIdentity name=\"\"Ferrovale Cubbo Daemon\"\" version=\"\"0.1.0.1\"\" "
        "processorArchitecture=\"\"*\"\" type=\"\"win32\"\"/>",
        // One icon group with one element: 200 x 200 (octal 310), one plane, 32 bits.
        "1 14 /* RT_GROUP_ICON */",
        "Has 1 elements.",
        "\"\\310\\310\\000\\000\", 1, 32,",
        "1 3 /* RT_ICON */",
    };
    for (const char* want : wants) {
        EXPECT_NE(rc.find(want), std::string::npos) << "missing " << want << " in\n"
                                                    << rc.substr(0, 200);
    }
    // The product version is 0.0.0.0, which windres leaves out of its listing.
    EXPECT_EQ(rc.find("PRODUCTVERSION"), std::string::npos);

    const std::string manifest = cubbo::testsupport::ReadFileText(dir / "cubbo-daemon.exe.manifest");
    EXPECT_NE(manifest.find("<assemblyIdentity name=\"Ferrovale Cubbo Daemon\" version=\"0.1.0.1\" "
                            "processorArchitecture=\"*\" type=\"win32\"/>"),
              std::string::npos)
        << manifest;

    // The icon group holds one 200 x 200, 32-bit image: the program's PNG, stored unchanged.
    const std::string ico = cubbo::testsupport::ReadFileText(dir / "Icon.ico");
    const std::string png = cubbo::testsupport::ReadFileText(CUBBO_DAEMON_ICON_PNG);
    ASSERT_EQ(ico.size(), 22 + png.size());
    EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
    EXPECT_EQ(static_cast<unsigned char>(ico[6]), 200);
    EXPECT_EQ(static_cast<unsigned char>(ico[7]), 200);
    EXPECT_EQ(static_cast<unsigned char>(ico[12]), 32);
    EXPECT_EQ(ico.substr(22), png);
}

}  // namespace
