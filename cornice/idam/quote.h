#pragma once

// The %q form of error texts: the string in double quotes with backslash escapes for quotes,
// backslashes and characters that cannot be printed (\n, \t, \x00, \u00a0, ...); bytes that
// are not valid UTF-8 as \xNN.

#include <string>
#include <string_view>

namespace cornice::idam {

std::string Quote(std::string_view s);

}  // namespace cornice::idam
