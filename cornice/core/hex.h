#pragma once

// Hexadecimal digits: bytes written as lower-case hexadecimal (digests, random names and
// boundaries), and the value of a digit read (escapes, chunk sizes).

#include <cstddef>
#include <string>
#include <string_view>

namespace cornice {

inline std::string HexLower(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

// The value of a hexadecimal digit in either letter case, -1 for any other character.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True for a SHA-256 digest as the content store names it: 64 lower-case hexadecimal digits.
inline bool IsLowerHexSha256(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace cornice
