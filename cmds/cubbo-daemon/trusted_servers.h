#pragma once

// Servers to which the clone action may send the user's token. Any web page can ask the local
// actions server to clone from any URL; only servers the user already works with are trusted:
// the default server, the servers of the working copies in the assets folder, and the base URLs
// listed in the file "trusted_servers" of the configuration folder (one per line).

#include <string>
#include <string_view>
#include <vector>

namespace cubbo_daemon {

inline constexpr std::string_view kTrustedServersFileName = "trusted_servers";

// The form in which server URLs are compared: one trailing "/query" removed, then trailing "/".
std::string NormaliseServerURL(std::string_view url);

// The URLs listed in a trusted-servers file: one per line, blank lines and lines starting with
// "#" skipped. A missing or unreadable file lists none.
std::vector<std::string> ReadTrustedServersFile(const std::string& path);

// Whether url names one of the trusted servers (both sides normalised).
bool IsTrustedServer(std::string_view url, const std::vector<std::string>& trusted);

}  // namespace cubbo_daemon
