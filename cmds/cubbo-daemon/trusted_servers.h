#pragma once

// Servers to which the clone action may send the user's token. Any web page can ask the local
// actions server to clone from any URL; only servers the user chose are trusted: the servers of
// the working copies in the assets folder, and the URLs listed in the file "trusted_servers" of
// the configuration folder (one per line). Servers are compared by their base URLs
// (services/cubbo/server_url.h).

#include <string>
#include <string_view>
#include <vector>

namespace cubbo_daemon {

inline constexpr std::string_view kTrustedServersFileName = "trusted_servers";

// The base URLs of the servers listed in a trusted-servers file: one server per line, blank
// lines and lines starting with "#" skipped. A missing or unreadable file lists none.
std::vector<std::string> ReadTrustedServersFile(const std::string& path);

// Whether baseURL is one of the trusted base URLs.
bool IsTrustedServer(std::string_view baseURL, const std::vector<std::string>& trusted);

}  // namespace cubbo_daemon
