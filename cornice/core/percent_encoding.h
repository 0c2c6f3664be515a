#pragma once

// The pieces of percent-encoding (RFC 3986) that the URL builders share: which bytes stand for
// themselves everywhere, and how any other byte is written.

#include <string>

namespace cornice {

// Letters, digits, "-", ".", "_" and "~": the bytes no URL decoder changes.
inline bool IsURLUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Appends c as "%" and two upper-case hexadecimal digits.
inline void AppendPercentEscape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

}  // namespace cornice
