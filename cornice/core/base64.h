#pragma once

// Base64 encodings (RFC 4648): the standard alphabet for HTTP Basic credentials, the URL-safe
// one for sign-in states and PKCE challenges.

#include <string>
#include <string_view>

namespace cornice {

// Standard alphabet with "=" padding.
std::string Base64Encode(std::string_view data);

// URL-safe alphabet ("-" and "_" for "+" and "/"); "=" padding only when padded is true.
std::string Base64URLEncode(std::string_view data, bool padded);

}  // namespace cornice
