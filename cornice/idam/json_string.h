#pragma once

// Writing a JSON string the way the token file and other records of this library expect it:
// "<", ">" and "&" as \u003c, \u003e and \u0026, U+2028 and U+2029 as \u2028 and \u2029,
// control characters escaped, and each byte that is not part of valid UTF-8 as \ufffd.

#include <string>
#include <string_view>

namespace cornice::idam {

void AppendJSONString(std::string& out, std::string_view s);

}  // namespace cornice::idam
