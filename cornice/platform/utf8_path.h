#pragma once

// std::filesystem::path from and to the UTF-8 strings the project keeps paths in. A path built
// straight from a std::string reads it in the system's narrow encoding, which on Windows is
// the ANSI code page and not UTF-8: names outside it would be mangled.

#include <filesystem>
#include <string>
#include <string_view>

namespace cornice::platform {

inline std::filesystem::path PathFromUTF8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string PathToUTF8(const std::filesystem::path& path) {
    std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace cornice::platform
