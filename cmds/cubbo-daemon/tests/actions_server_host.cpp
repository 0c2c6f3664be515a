// Runs the daemon's local actions server alone, wired as the daemon wires it, for the browser
// tests: no window, no watcher. Listens on 127.0.0.1:17236 until killed.

#include "cmds/cubbo-daemon/actions_server_hooks.h"

int main() {
    cubbo_daemon::runActionsServer(cubbo_daemon::DaemonActionsServerHooks());
    return 1;  // serving ended: the listener failed
}
