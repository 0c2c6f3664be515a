#pragma once

// The service client of a Cubbo server authorised by the stored token: how every program of the
// project (the daemon's actions, every command of the `cubbo` tool) reaches a server.

#include <memory>
#include <string>

#include "cornice/core/http_client.h"
#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"

namespace services::appconfig {

// Reads the token file afresh and builds a service for serverURL authorised by it. The token
// file's error comes back unchanged before anything is built (kNoTokenTag when nobody has
// signed in). client, when given, carries the requests under the token's authorisation
// (for instance one that limits their time); otherwise a new client does. The refresh
// requests go through it as well.
//
// Whenever an expired access token is renewed, the new tokens replace the token file's record
// (written as by the sign-in, readable by its owner alone), so that the next program uses them.
// Before a renewal the file is read again and a record another program saved since is used
// instead; a renewal is saved only over the record it started from, and a failed one saves
// nothing. When the file cannot be written the renewed tokens serve this service only.
cornice::Result<std::shared_ptr<services::cubbo::CubboService>> ServiceWithStoredToken(
    const std::string& serverURL, std::shared_ptr<cornice::http::HttpClient> client = nullptr);

}  // namespace services::appconfig
