#pragma once

// Opening a working copy's folder on the desktop (its file manager), from the window.

#include <functional>
#include <string>

#include "cornice/core/result.h"

namespace cubbo_daemon {

// How a path reaches the desktop: cornice::OpenURL in the daemon.
using Launcher = std::function<cornice::Result<void>(const std::string& target)>;

// Hands the folder at `path` to `launch` and waits for it. Only a real folder is handed over: a
// link, or a file that has taken the folder's place, is refused, since the desktop would open
// (or run) whatever it names.
cornice::Result<void> OpenFolder(const std::string& path, const Launcher& launch);

}  // namespace cubbo_daemon
