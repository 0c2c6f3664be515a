#pragma once

// Ctrl-C during a transfer. While an InterruptScope lives, the first SIGINT or SIGTERM (on
// Windows: Ctrl-C or Ctrl-Break, or the console being closed) only marks the process as
// interrupted: the transfer's progress function then cancels it, and the
// library cleans up as after any failure (a clone removes the folder it made; an update or a
// commit leaves the working copy at its base; no temporary file stays). A second signal ends
// the process at once, for a transfer that waits on a server that does not answer.

namespace cubbo_cli {

class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// True once a signal arrived inside an InterruptScope.
bool Interrupted();

// The exit status of a process ended by that signal (128 + its number; 130 for Ctrl-C).
int InterruptedExitStatus();

}  // namespace cubbo_cli
