/*
 * Builds the quoted text in one left-to-right pass. ASCII bytes are handled directly by a switch;
 * a byte from 0x80 up goes to the decoder, whose result selects between copying the sequence, a
 * code point escape and a single-byte escape. The helpers keep no state, so calls do not affect
 * each other.
 */
#include "cornice/idam/quote.h"

#include <cstdint>

namespace cornice::idam {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Returns the length of the sequence starting at i, or 0 when it is malformed; i must be below
// s.size(). On 0, rune may already hold a partial value, so callers test the length first.
std::size_t DecodeRune(std::string_view s, std::size_t i, std::uint32_t& rune) {
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, rune = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, rune = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, rune = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + n - 1] without checking again.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        rune = (rune << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode limit: E0 80 80 gives 0,
    // below the minimum 0x800, and ED A0 80 gives 0xD800.
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return n;
}

// Non-ASCII code points that are not printed as they are: controls, format characters,
// separators other than the plain space, private use and non-characters.
bool IsPrintableRune(std::uint32_t r) {
    if (r >= 0x80 && r <= 0xA0) return false;
    if (r == 0xAD || r == 0x1680 || r == 0x180E || r == 0x3000 || r == 0xFEFF) return false;
    if (r >= 0x2000 && r <= 0x200F) return false;
    if (r >= 0x2028 && r <= 0x202F) return false;
    if (r >= 0x205F && r <= 0x206F) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    // Matches the last two code points of every plane, for instance 0x1FFFE and 0x1FFFF.
    if ((r & 0xFFFE) == 0xFFFE) return false;
    if (r >= 0xF0000) return false;
    return true;
}

// Emits the highest digit first and keeps leading zeros: 0xA0 with 4 digits gives "00a0".
void AppendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view s) {
    std::string out = "\"";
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
                case '\a':
                    out += "\\a";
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
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        out += "\\x";
                        AppendHex(out, c, 2);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        std::uint32_t rune = 0;
        std::size_t n = DecodeRune(s, i, rune);
        // Steps over one byte only, so decoding resumes at the next: E2 82 41 becomes \xe2\x82A
        // and the valid "A" survives.
        if (n == 0) {
            out += "\\x";
            AppendHex(out, c, 2);
            ++i;
            continue;
        }
        if (IsPrintableRune(rune)) {
            out.append(s.substr(i, n));
        } else if (rune < 0x10000) {
            out += "\\u";
            AppendHex(out, rune, 4);
        } else {
            out += "\\U";
            AppendHex(out, rune, 8);
        }
        i += n;
    }
    out += '"';
    return out;
}

}  // namespace cornice::idam
