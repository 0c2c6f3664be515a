#pragma once

// The whole content of a small file a test wrote or a program under test produced (logs,
// captured output, opener records). Empty when the file cannot be read.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace cubbo::testsupport {

inline std::string ReadFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace cubbo::testsupport
