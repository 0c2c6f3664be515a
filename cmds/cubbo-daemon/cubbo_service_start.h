#pragma once

// Building the service client for a working copy's server, as the watcher, the window's update
// action and the actions server do for every action.

#include <chrono>
#include <memory>
#include <string>

#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/repo.h"

namespace cubbo_daemon {

// The repository's server: its stored base URL, or the default server when it stores none
// (services/cubbo/server_url.h).
std::string getServerURL(const services::repository::Repo& repo);

// Reads the stored token (its error is returned unchanged, before any client is built) and
// builds a service for serverURL (the endpoint is serverURL + "/query") authorised by it.
cornice::Result<std::shared_ptr<services::cubbo::CubboService>> startCubboService(
    const std::string& serverURL);

// Limits given to every request made through a service (including the token refreshes sent to
// the identity service) that sets none of its own.
struct RequestLimits {
    // The whole exchange; 0 = none. Only for calls that transfer no file contents.
    std::chrono::milliseconds timeLimit{0};
    // No byte moved for this long (the HTTP client's default when 0).
    std::chrono::seconds stallLimit{0};
};

// The same as startCubboService, with those limits.
cornice::Result<std::shared_ptr<services::cubbo::CubboService>> startCubboServiceWithLimits(
    const std::string& serverURL, RequestLimits limits);

// The same, but every request made through the service fails once it has taken longer than
// timeLimit, so that a server that accepts a connection and never answers cannot hold up the
// caller for ever. Only for calls that transfer no file contents (the watcher's checks).
cornice::Result<std::shared_ptr<services::cubbo::CubboService>> startCubboServiceWithTimeLimit(
    const std::string& serverURL, std::chrono::milliseconds timeLimit);

}  // namespace cubbo_daemon
