#pragma once

// JSON answers of the local actions server: one object with one string member, written compactly
// (or indented by two spaces when the client asked for "pretty"), followed by a line break.

#include <string>
#include <string_view>

namespace cubbo_daemon {

// The JSON string literal for text: quotes and backslashes escaped, control characters as
// \n \r \t \b \f or \u00XX, "<", ">" and "&" as \u003c \u003e \u0026, U+2028 and U+2029 escaped,
// and bytes that are not valid UTF-8 replaced by U+FFFD.
std::string JsonStringLiteral(std::string_view text);

// {"key":"value"}\n, or the indented form when pretty.
std::string JsonObjectAnswer(std::string_view key, std::string_view value, bool pretty);

}  // namespace cubbo_daemon
