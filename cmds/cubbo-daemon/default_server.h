#pragma once

namespace cubbo_daemon {

// The server of a working copy or request that names none.
inline constexpr const char* kDefaultServerURL = "http://127.0.0.1:8080";

}  // namespace cubbo_daemon
