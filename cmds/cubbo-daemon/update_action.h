#pragma once

// The update action of the asset list: brings the working copy of one row up to the server's
// latest revision. Runs on the window's update worker, never on the GUI thread.

#include <cstddef>

#include "cmds/cubbo-daemon/repo_watcher.h"

namespace cubbo_daemon {

// Opens the working copy of entry `position`, rebases it onto the latest revision (the incoming
// revision wins over local changes) and, if the entry still names the same folder, marks it
// current. Errors are printed and change nothing in the list. Returns whether the rebase
// succeeded, i.e. whether the list should be refreshed.
bool RunUpdateAction(RepoWatcher& watcher, std::size_t position);

}  // namespace cubbo_daemon
