#pragma once

// The exit statuses of the `cubbo` tool (documented in docs/cli-json.md for scripts).

namespace cubbo_cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the command failed; the error is on standard error
inline constexpr int kExitUsage = 2;    // unknown command or option, missing or bad argument

}  // namespace cubbo_cli
