#pragma once

// Bytes as lower-case hexadecimal: digests, random names and boundaries.

#include <cstddef>
#include <string>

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

}  // namespace cornice
