#pragma once

// Token requests to an identity service's token endpoint (OAuth 2.0: code exchange and
// refresh), and the rule by which a token counts as expired. Every request of the identity
// library (sign-in, authorised clients, service tokens) is built and judged here.
//
// A request is a POST of the form-encoded grant parameters (keys sorted) with
// "Content-Type: application/x-www-form-urlencoded". The client authenticates by the
// configuration's style:
//   1  "client_id" and "client_secret" in the body, each only when not empty;
//   2  HTTP Basic with the client id and secret, each first form-encoded;
//   0  auto-detect: a style remembered for the token URL, else Basic first and, when that
//      attempt fails for any reason, the body once more; the style that worked is remembered
//      for the token URL as long as the configuration lives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cornice/core/http_client.h"
#include "cornice/core/result.h"
#include "cornice/idam/form.h"
#include "cornice/idam/time.h"

namespace cornice::idam {

enum AuthStyle : int {
    AuthStyleAutoDetect = 0,
    AuthStyleInParams = 1,
    AuthStyleInHeader = 2,
};

// Where an identity service lives.
struct Endpoint {
    std::string AuthURL;
    std::string TokenURL;
    idam::AuthStyle AuthStyle = AuthStyleAutoDetect;
};

// The client-authentication style found to work, per token URL, under a lock of its own.
// A copy starts with the styles remembered so far.
class AuthStyleCache {
  public:
    AuthStyleCache() = default;
    AuthStyleCache(const AuthStyleCache& other);
    AuthStyleCache& operator=(const AuthStyleCache& other);

    // The remembered style, or AuthStyleAutoDetect when none.
    idam::AuthStyle Lookup(const std::string& tokenURL) const;
    void Remember(const std::string& tokenURL, idam::AuthStyle style);

  private:
    mutable std::mutex mu_;
    std::map<std::string, idam::AuthStyle> styles_;
};

// The OAuth client settings of one application. The remembered client-authentication style
// lives as long as this object; token requests update it even through a const reference.
struct OAuth2Config {
    std::string ClientID;
    std::string ClientSecret;  // a credential: never logged
    idam::Endpoint Endpoint;
    std::string RedirectURL;  // sent as "redirect_uri" with a code exchange when not empty
    std::vector<std::string> Scopes;

    mutable AuthStyleCache authStyleCache;
};

// How long before its expiry a token already counts as expired.
inline constexpr std::chrono::seconds kExpiryDelta{10};

// Largest "expires_in" taken from an answer; larger values are cut to it.
inline constexpr std::int64_t kMaxExpiresIn = 2147483647;

// Most of a token answer's body that is read.
inline constexpr std::size_t kMaxTokenResponseBytes = 1 << 20;

// A token as the OAuth client handles it. Holds credentials: never logged.
struct OAuthToken {
    std::string AccessToken;
    std::string TokenType;
    std::string RefreshToken;
    Time Expiry;  // the zero time: never expires

    // Valid: the access token is not empty and the expiry is zero or, less the 10-second
    // margin, not before now.
    bool Valid() const { return Valid(Time::NowUTC()); }
    bool Valid(const Time& now) const;

    // The word sent before the access token in "Authorization": "Bearer" for an empty type or
    // bearer in any letter case, "MAC" for mac, "Basic" for basic, otherwise the type as given.
    std::string Type() const;
};

// Tag of the failures that mean the identity service refused the token request (an answer with
// a failure status or an error code, or an expired token without a refresh token): the user has
// to sign in again.
inline constexpr std::string_view kTokenRefusedTag = "oauth2.token_refused";

// Sends one token request with these grant parameters (plus the client authentication) and
// reads the answer. When the answer carries no refresh token, the token gets the
// "refresh_token" parameter that was sent (empty for a code exchange).
//
// Failure texts:
//   oauth2: "code" "description" "uri"          the answer names an error code
//   oauth2: cannot fetch token: 400 Bad Request\nResponse: <body>
//                                                failure status without error code, or a body
//                                                that does not read as its media type says
//   oauth2: cannot fetch token: <read error>     the body cannot be read
//   oauth2: cannot parse json: <error>           a 2xx JSON body that does not parse
//   oauth2: cannot parse response: <error>       a 2xx form body that does not parse
//   oauth2: server response missing access_token
// A failure of the connection itself is the HTTP client's own error. Under auto-detect the
// failure reported is that of the second attempt.
Result<OAuthToken> RetrieveToken(http::HttpClient& client, const OAuth2Config& config,
                                 const FormValues& params);

// Code exchange: "grant_type" = "authorization_code", "code", "redirect_uri" when the
// configuration has a redirect URL, then extraParams (for instance PKCE's "code_verifier").
Result<OAuthToken> Exchange(http::HttpClient& client, const OAuth2Config& config,
                            std::string_view code, const FormValues& extraParams = {});

// Refresh: "grant_type" = "refresh_token", "refresh_token". An empty refresh token fails with
// "oauth2: token expired and refresh token is not set" (tagged kTokenRefusedTag) without a
// request.
Result<OAuthToken> Refresh(http::HttpClient& client, const OAuth2Config& config,
                           std::string_view refreshToken);

}  // namespace cornice::idam
