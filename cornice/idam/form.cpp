/*
 * Converts between key/value maps and form-encoded text. Encoding walks the sorted map and escapes
 * keys and values byte by byte, so equal maps give equal text. Decoding cuts the text at "&", then
 * at the first "=", and unescapes both halves; each half is passed with its offset in the whole
 * body, so an error names a position in the full text. No state is kept between calls.
 */
#include "cornice/idam/form.h"

#include <optional>

#include "cornice/core/hex.h"
#include "cornice/core/percent_encoding.h"

namespace cornice::idam {

std::string QueryEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (IsURLUnreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            AppendPercentEscape(out, c);
        }
    }
    return out;
}

namespace {

// QueryUnescape for a part that starts at byte `at` of a longer text, for the error's offset.
Result<std::string> unescapeAt(std::string_view s, std::size_t at) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: in "a%4" the "%" is at 1 and 1 + 2 reaches the
            // size 3, so it fails. "%2F" gives 2 * 16 + 15 = 47, the byte "/".
            if (i + 2 >= s.size() || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0) {
                // The position only: the text may be a credential.
                return Error("invalid URL escape at byte " + std::to_string(at + i));
            }
            out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

Result<std::string> QueryUnescape(std::string_view s) {
    return unescapeAt(s, 0);
}

std::string EncodeForm(const FormValues& values) {
    std::string out;
    for (const auto& [key, list] : values) {
        for (const auto& value : list) {
            if (!out.empty()) out += '&';
            out += QueryEscape(key);
            out += '=';
            out += QueryEscape(value);
        }
    }
    return out;
}

Result<FormValues> ParseForm(std::string_view body) {
    FormValues values;
    std::optional<Error> first;
    for (std::size_t at = 0; at < body.size();) {
        std::size_t amp = body.find('&', at);
        if (amp == std::string_view::npos) amp = body.size();
        const std::size_t pairAt = at;
        std::string_view pair = body.substr(at, amp - at);
        at = amp + 1;
        // Checked before unescaping, so only a literal ";" fails; one sent as "%3B" passes as
        // data.
        if (pair.find(';') != std::string_view::npos) {
            if (!first) first = Error("invalid semicolon separator in query");
            continue;
        }
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string_view rawKey = pair.substr(0, eq);
        std::string_view rawValue =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        auto key = unescapeAt(rawKey, pairAt);
        if (!key) {
            if (!first) first = key.error();
            continue;
        }
        // Without an "=", eq + 1 wraps round to 0; the value is then empty and cannot fail, so the
        // offset goes unused.
        auto value = unescapeAt(rawValue, pairAt + eq + 1);
        if (!value) {
            if (!first) first = value.error();
            continue;
        }
        // A repeated key adds to its list, so FirstValue later gives the value that came first.
        values[*key].push_back(*value);
    }
    if (first) return *first;
    return values;
}

std::string FirstValue(const FormValues& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return std::string();
    return it->second.front();
}

}  // namespace cornice::idam
