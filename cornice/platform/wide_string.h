#pragma once

// UTF-8 text to and from the UTF-16 that the Windows API takes. The project keeps every text,
// path included, as UTF-8 in std::string and converts only at the call into the system.

#ifdef _WIN32

#include <string>
#include <string_view>

namespace cornice::platform {

// Invalid UTF-8 becomes U+FFFD, as does a lone surrogate on the way back.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace cornice::platform

#endif
