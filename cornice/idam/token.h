#pragma once

// The user's sign-in token record: the tokens together with the OAuth client settings needed
// to refresh them, so that an authorised HTTP client can be built from the record alone.
// Its JSON form is the whole content of the token file.
//
// The record holds credentials (access token, refresh token, client secret): never log or
// show it, and store it only where the signed-in user alone can read it.

#include <memory>
#include <string>
#include <string_view>

#include "cornice/contextfill/context.h"
#include "cornice/core/http_client.h"
#include "cornice/core/http_client_provider.h"
#include "cornice/core/result.h"
#include "cornice/idam/identity.h"
#include "cornice/idam/oauth2.h"
#include "cornice/idam/time.h"

namespace cornice::idam {

struct Token : public http::HttpClientProvider {
    std::string Type;          // "type": kind of credential record; the sign-in writes "token"
    std::string ClientID;      // "client_id"
    std::string AuthURL;       // "auth_url"
    std::string TokenURL;      // "token_url": where refreshes are sent
    std::string AccessToken;   // "access_token"
    std::string TokenType;     // "token_type", as the token endpoint named it
    std::string RefreshToken;  // "refresh_token", may be empty
    Time Expiry;               // "expiry"; the zero time means it never expires
    std::string ClientSecret;  // "client_secret"

    // A new HTTP client that authorises every request with this token and refreshes it when it
    // has expired (at most one refresh in flight). Refreshed tokens live only inside the
    // client; nothing is written back to this record or to the token file. Cannot fail:
    // failures show on the requests made with the client. The context is kept for the refresh
    // requests.
    std::shared_ptr<http::HttpClient> Client(const contextfill::Context& ctx) const override;

    // The same client built on `base`: the authorised requests and the refresh requests both
    // go out through it (for example a client that limits how long each request may take).
    std::shared_ptr<http::HttpClient> ClientOver(std::shared_ptr<http::HttpClient> base) const;

    // The token in the form the OAuth client handles it (the four token values).
    OAuthToken asOAuth2Token() const;

    // Who the access token belongs to, read from its payload without checking its signature.
    Result<Identity> UnsafeIdentity() const;

    // Field by field; Expiry compared as instant and offset.
    bool operator==(const Token& other) const;
};

// The JSON form: the nine keys in the order above, every key present, no white space, "<",
// ">", "&", U+2028 and U+2029 escaped, Expiry in RFC 3339 in the zone it was computed in.
// Fails when the expiry's year lies outside 0 to 9999.
Result<std::string> EncodeTokenJSON(const Token& token);

// Reads the JSON form into a new Token: keys matched exactly or else without regard to letter
// case, other keys ignored, missing keys and nulls leave the field empty. Fails with the JSON
// reader's error on anything that is not a JSON object of this shape.
Result<Token> DecodeTokenJSON(std::string_view json);

}  // namespace cornice::idam
