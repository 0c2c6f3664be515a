#pragma once

// Which server a command talks to when the user names one with --server, or none.

#include <string>

namespace cubbo_cli {

inline constexpr const char* kDefaultServerURL = "http://127.0.0.1:8080";

// The server's base URL from --server: a trailing "/query" is removed once; nothing left (or no
// option) selects the default server.
std::string ServerBaseURL(std::string url);

}  // namespace cubbo_cli
