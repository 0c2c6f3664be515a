#pragma once

// The clone action's hooks as the daemon wires them: the stored token, the user's assets folder,
// the real clone and the desktop's URL opener.

#include "cmds/cubbo-daemon/actions_server.h"
#include "cmds/cubbo-daemon/asset_activity.h"

namespace cubbo_daemon {

// With `activities`, each clone is recorded there under its new folder while it runs (the
// window draws its progress); a clone that fails is forgotten with its folder.
ActionsServerHooks DaemonActionsServerHooks(AssetActivities* activities = nullptr);

// The base URLs of the servers trusted with the user's token: the servers of the working copies
// in the assets folder (the default server for those that store none), and those listed in the
// configuration folder's trusted_servers.
std::vector<std::string> TrustedServers();

}  // namespace cubbo_daemon
