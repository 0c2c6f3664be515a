#pragma once

// The daemon's top levels (watcher pass, window action, sign-in) report an error by writing its
// text and a line break to standard output and carrying on. The program is linked for the
// Windows graphical subsystem, so this is seen only when the output is redirected.

#include "cornice/core/result.h"

namespace cubbo_daemon {

// Writes error.message() and "\n" to standard output in one write and flushes, so lines from
// different threads never interleave and reach a pipe at once.
void PrintError(const cornice::Error& error);

}  // namespace cubbo_daemon
