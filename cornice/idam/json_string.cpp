/*
 * Appends a quoted, escaped JSON string to an existing buffer. ASCII bytes are handled one at a
 * time; from 0x80 up the decoder measures the sequence, which is then copied unchanged or escaped
 * as a whole. As bad bytes are replaced, the text appended is valid UTF-8 for whatever input.
 */
#include "cornice/idam/json_string.h"

#include <cstdint>

namespace cornice::idam {

namespace {

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when the byte does not
// start one (bad lead byte, truncated sequence, overlong form, surrogate, beyond U+10FFFF).
std::size_t DecodeUTF8(std::string_view s, std::size_t i, std::uint32_t& rune) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    std::size_t n;
    std::uint32_t min;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and lead bytes above 0xF4 would pass
    // U+10FFFF, so they fail at once.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, rune = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, rune = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, rune = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        // For E2 82 AC: 2, then 2 * 64 + 2 = 0x82, then 0x82 * 64 + 0x2C = 0x20AC.
        rune = (rune << 6) | (b & 0x3F);
    }
    // E0 80 80 gets here with rune 0, below the minimum 0x800 for three bytes, and is rejected as
    // overlong.
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                        out += "\\u00";
                        // The two nibbles give the last two digits: 0x1F ends in "1f", and "<",
                        // which is 0x3C, in "3c".
                        out += kHex[c >> 4];
                        out += kHex[c & 0x0F];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        std::uint32_t rune = 0;
        std::size_t n = DecodeUTF8(s, i, rune);
        if (n == 0) {
            out += "\\ufffd";
            // Only one byte is skipped, so a cut-off E2 82 yields two replacements and the next
            // good character is kept.
            ++i;
        } else if (rune == 0x2028 || rune == 0x2029) {
            out += rune == 0x2028 ? "\\u2028" : "\\u2029";
            i += n;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    out += '"';
}

}  // namespace cornice::idam
