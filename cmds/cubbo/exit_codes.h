#pragma once

// The exit statuses of the `cubbo` tool (documented in docs/cli-json.md for scripts).

namespace cubbo_cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the command failed; the error is on standard error
inline constexpr int kExitUsage = 2;    // unknown command or option, missing or bad argument
// `update` did its work but files conflicted: the local versions were kept (--soft) or saved
// aside (listed by `cubbo saved`).
inline constexpr int kExitConflicts = 3;
// An interrupted transfer (Ctrl-C, SIGTERM) exits with 128 + the signal's number (130, 143),
// after cleaning up.

}  // namespace cubbo_cli
