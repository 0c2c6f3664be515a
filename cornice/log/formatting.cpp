#include "cornice/log/formatting.h"

#include <ctime>

namespace cornice::log {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at s[i]; kInvalid (and size 1) when it is not valid.
char32_t DecodeRune(std::string_view s, size_t i, size_t& size) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size = 1;
    if (b0 < 0x80) return b0;
    size_t n = 0;
    char32_t r = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, r = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, r = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, r = b0 & 0x07, min = 0x10000;
    } else {
        return kInvalid;
    }
    if (i + n > s.size()) return kInvalid;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return kInvalid;
        r = (r << 6) | (b & 0x3F);
    }
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kInvalid;
    size = n;
    return r;
}

// Whether a non-ASCII character can be printed: not a C1 control, a space other than
// U+0020, an invisible format character, a private-use character or a non-character.
bool IsPrintableNonASCII(char32_t r) {
    if (r >= 0x80 && r <= 0xA0) return false;  // C1 controls and no-break space
    if (r == 0xAD || r == 0x1680 || r == 0x180E) return false;
    if (r >= 0x2000 && r <= 0x200F) return false;  // spaces, zero-width and direction marks
    if (r >= 0x2028 && r <= 0x202F) return false;  // separators, embeddings, narrow space
    if (r >= 0x205F && r <= 0x206F) return false;
    if (r == 0x3000 || r == 0xFEFF) return false;
    if (r >= 0xE000 && r <= 0xF8FF) return false;
    if (r >= 0xFFF9 && r <= 0xFFFB) return false;
    if ((r & 0xFFFE) == 0xFFFE) return false;
    return true;
}

void AppendHex(std::string& out, unsigned value, int digits) {
    static const char kHex[] = "0123456789abcdef";
    for (int d = digits - 1; d >= 0; --d) out += kHex[(value >> (4 * d)) & 0xF];
}

bool NeedsQuoting(std::string_view s) {
    if (s.empty()) return true;
    for (size_t i = 0; i < s.size();) {
        size_t size = 0;
        char32_t r = DecodeRune(s, i, size);
        if (r == kInvalid) return true;
        if (r < 0x80) {
            if (r <= 0x20 || r == 0x7F || r == '"' || r == '=') return true;
        } else if (!IsPrintableNonASCII(r)) {
            return true;
        }
        i += size;
    }
    return false;
}

void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        size_t size = 0;
        char32_t r = DecodeRune(s, i, size);
        if (r == kInvalid) {
            out += "\\x";
            AppendHex(out, static_cast<unsigned char>(s[i]), 2);
        } else if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (r >= 0x20 && r < 0x7F) {
            out += static_cast<char>(r);
        } else if (r >= 0x80 && IsPrintableNonASCII(r)) {
            out.append(s.substr(i, size));
        } else {
            switch (r) {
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
                    if (r < 0x80) {
                        out += "\\x";
                        AppendHex(out, r, 2);
                    } else if (r < 0x10000) {
                        out += "\\u";
                        AppendHex(out, r, 4);
                    } else {
                        out += "\\U";
                        AppendHex(out, r, 8);
                    }
            }
        }
        i += size;
    }
    out += '"';
}

std::tm LocalTime(std::chrono::system_clock::time_point t, long& nanos) {
    auto since = t.time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    nanos = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

}  // namespace

std::string KitchenTime(std::chrono::system_clock::time_point t) {
    long nanos = 0;
    std::tm tm = LocalTime(t, nanos);
    int hour = tm.tm_hour % 12;
    if (hour == 0) hour = 12;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d:%02d%s", hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

std::string RFC3339Nano(std::chrono::system_clock::time_point t) {
    long nanos = 0;
    std::tm tm = LocalTime(t, nanos);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    if (nanos != 0) {
        std::snprintf(buf, sizeof buf, ".%09ld", nanos);
        std::string frac = buf;
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    long offset = tm.tm_gmtoff;
    if (offset == 0) return out + "Z";
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
    return out + buf;
}

void AppendTextString(std::string& out, std::string_view s) {
    if (NeedsQuoting(s)) {
        AppendQuoted(out, s);
    } else {
        out.append(s);
    }
}

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        size_t size = 0;
        char32_t r = DecodeRune(s, i, size);
        if (r == kInvalid) {
            out += "\\ufffd";
        } else if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (r == '\n') {
            out += "\\n";
        } else if (r == '\r') {
            out += "\\r";
        } else if (r == '\t') {
            out += "\\t";
        } else if (r < 0x20 || (escapeHTML && (r == '<' || r == '>' || r == '&')) || r == 0x2028 ||
                   r == 0x2029) {
            // U+2028 and U+2029 end lines in JavaScript, so they are escaped as well.
            out += "\\u";
            AppendHex(out, r, 4);
        } else {
            out.append(s.substr(i, size));
        }
        i += size;
    }
    out += '"';
}

}  // namespace cornice::log
