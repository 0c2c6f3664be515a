/*
 * Writes strings between double quotes, in one form for people and one for JSON. Both writers
 * decode a rune at a time, choose an escape or copy the original bytes, and advance by the size
 * DecodeRune reports, so that size must never be 0 or the loop would not end. Output is appended,
 * leaving what the caller already has in place.
 */
#include "cornice/core/quoting.h"

#include "cornice/core/utf8.h"

namespace cornice {

namespace {

// Writes the highest digit first and pads with zeros; bits above the requested digits are dropped.
// For 0x1b and 2 digits the shifts are 4 and 0, giving "1b".
void AppendHex(std::string& out, char32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int d = digits - 1; d >= 0; --d) out += kHex[(value >> (4 * d)) & 0xF];
}

// The short escape of a control character, or nullptr when it has none.
const char* NamedEscape(char32_t r) {
    switch (r) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\v':
            return "\\v";
        default:
            return nullptr;
    }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        std::size_t size = 0;
        const char32_t r = DecodeRune(s, i, size);
        if (r == kInvalidRune) {
            out += "\\x";
            AppendHex(out, static_cast<unsigned char>(s[i]), 2);
        } else if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (IsPrintableRune(r)) {
            out.append(s.substr(i, size));
        } else if (const char* named = NamedEscape(r)) {
            out += named;
        } else if (r < 0x80) {
            out += "\\x";
            AppendHex(out, r, 2);
        } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
        } else {
            out += "\\U";
            AppendHex(out, r, 8);
        }
        i += size;
    }
    out += '"';
}

std::string Quoted(std::string_view s) {
    std::string out;
    AppendQuoted(out, s);
    return out;
}

void AppendJSONString(std::string& out, std::string_view s, JSONStringStyle style) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        std::size_t size = 0;
        const char32_t r = DecodeRune(s, i, size);
        const bool html = r == '<' || r == '>' || r == '&';
        if (r == kInvalidRune) {
            out += "\\ufffd";
        } else if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (r == '\n' || r == '\r' || r == '\t' ||
                   (style.namedBackspaceAndFormFeed && (r == '\b' || r == '\f'))) {
            out += NamedEscape(r);
        } else if (r < 0x20 || (style.escapeHTML && html) || r == 0x2028 || r == 0x2029) {
            out += "\\u";
            // Four digits are enough, as no rune reaching this branch exceeds U+2029.
            AppendHex(out, r, 4);
        } else {
            out.append(s.substr(i, size));
        }
        i += size;
    }
    out += '"';
}

}  // namespace cornice
