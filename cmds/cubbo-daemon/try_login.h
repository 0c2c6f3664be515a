#pragma once

// The daemon's sign-in: at start when no token can be read, and from the tray's "Login".

namespace cubbo_daemon {

// Runs the browser sign-in with the built-in client and stores the token in the token file.
// Blocks until the sign-in has ended. Failures (of the sign-in or of storing) are printed and
// otherwise ignored; nothing is shown in the window or the tray.
void tryLogin();

}  // namespace cubbo_daemon
