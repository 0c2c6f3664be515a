#pragma once

// Who a token belongs to, read from the access token's payload without verifying its
// signature: for display and routing only, never for a decision about trust.

#include <string>
#include <string_view>
#include <vector>

#include "cornice/core/result.h"

namespace cornice::idam {

struct Identity {
    std::string UserID;               // claim "user_id"
    std::string ClientID;             // claim "client_id"
    std::vector<std::string> Scopes;  // claim "Scopes", with its capital S

    // "Identity (user_id=<UserID>)".
    std::string String() const;

    bool operator==(const Identity&) const = default;
};

// Reads a JSON Web Signature (white space removed; JSON serialisation when it begins with "{",
// compact serialisation otherwise) and decodes its payload into an Identity. Claims are matched
// by their exact names; other claims are ignored, missing ones leave the field empty. Nothing
// is verified: no signature, expiry, issuer or audience.
Result<Identity> UnsafeIdentityFromJWS(std::string_view jws);

}  // namespace cornice::idam
