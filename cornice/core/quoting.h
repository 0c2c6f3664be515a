#pragma once

// The two ways this system writes a string inside other text: quoted for people (error texts
// and log lines) and as a JSON string (log lines, token records, the actions server's answers).

#include <string>
#include <string_view>

namespace cornice {

// Appends s in double quotes with backslash escapes for quotes, backslashes and characters
// that cannot be printed (\n, \t, \x00, \u00a0, \U000f0000, ...); each byte that is not part of
// valid UTF-8 becomes \xNN.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quoted(std::string_view s);

struct JSONStringStyle {
    // "<", ">" and "&" as \u003c, \u003e and \u0026, so the text can sit inside HTML.
    bool escapeHTML = true;
    // Backspace and form feed as \b and \f rather than \u0008 and \u000c.
    bool namedBackspaceAndFormFeed = true;
};

// Appends s as a JSON string: quotes, backslashes and control characters escaped, U+2028 and
// U+2029 as \u2028 and \u2029 (they end lines in JavaScript), and each byte that is not part of
// valid UTF-8 as \ufffd.
void AppendJSONString(std::string& out, std::string_view s, JSONStringStyle style = {});

}  // namespace cornice
