#pragma once

// Interactive sign-in: the OAuth 2.0 authorisation-code flow with a loopback redirect.
// The identity service's sign-in page opens in the user's default browser, the authorisation
// code comes back to a short-lived listener on this machine, and the code is exchanged for
// tokens at the token endpoint. The result is a complete, self-contained Token.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cornice/core/http_client.h"
#include "cornice/core/open_url.h"
#include "cornice/core/result.h"
#include "cornice/idam/form.h"
#include "cornice/idam/loopback_server.h"
#include "cornice/idam/oauth2.h"
#include "cornice/idam/token.h"

namespace cornice::idam {

// The port of the redirect listener; the redirect URL is "http://localhost:56771".
inline constexpr int kRedirectPort = 56771;

// Settings of the sign-in that are fixed in use but that tests need to vary.
struct SignInOptions {
    int port = kRedirectPort;
    // Hands the sign-in's one-time start URL ("http://localhost:56771/start/<key>", which sends
    // the browser on to the authorisation URL) to the browser and returns when the launcher has
    // finished.
    std::function<Result<void>(const std::string& url)> openURL = OpenURL;
    // Sends the code exchange; empty means a new libcurl client.
    std::shared_ptr<http::HttpClient> httpClient;
    // Makes the HTTP side of the redirect listener: NewLoopbackServer in programs that link
    // cornice_idam_server, the `cubbo` tool's module loader in the tool. Must be set.
    NewLoopbackServerFunc newServer;
};

// The OAuth client settings of one application.
struct ClientConfig {
    std::string ClientID;
    idam::Endpoint Endpoint;
    std::string ClientSecret;  // a credential: supplied by the deployment, never logged

    // Signs the user in through the browser and returns the new Token, or the first error.
    // A browser that cannot be opened ends the sign-in with "cannot open the sign-in page in a
    // web browser (<the launcher's error>): <what to set up>", which wraps the launcher's error.
    // When the identity service sends the browser back with an error (the user declined, say),
    // the sign-in ends with "idam: the sign-in was refused: <error> (<description>); ..." (see
    // HandleCallback in redirect_listener.h).
    // Blocks until the user has finished in the browser, without a time limit of its own.
    // Whichever way it ends, the redirect listener has been shut down and its port is free.
    Result<Token> Authenticate(const SignInOptions& options) const;
};

// The endpoint record of the identity service at identityService: a bare host means
// "https://host"; a base URL with a scheme ("http://127.0.0.1:8080") is used as given, less a
// trailing "/". Authorisation page "/idam/authorize/v3", token endpoint "/idam/token/v4",
// client authentication detected automatically.
idam::Endpoint ProductionEndpoint(std::string_view identityService);

// ---- building blocks of the sign-in, each tested on its own ----

// 128 bytes from the system's cryptographic random source, base64url with "=" padding:
// 172 characters, the last one "=".
Result<std::string> NewSignInState();

// A PKCE (RFC 7636) pair: a fresh 43-character verifier and its S256 challenge.
struct PKCEPair {
    std::string verifier;   // sent with the code exchange as "code_verifier"
    std::string challenge;  // base64url (no padding) of the verifier's SHA-256
};
Result<PKCEPair> NewPKCEPair();
// The S256 challenge of a verifier.
Result<std::string> PKCEChallengeS256(std::string_view verifier);

// "http://localhost:<port>".
std::string RedirectURLForPort(int port);

// The authorisation URL: the endpoint's URL, "?" (or "&" when it already holds a "?"), then
// "client_id", "redirect_uri" (when set), "response_type" = "code", "scope" (the scopes
// joined by spaces, when any), "state" and extraParams, form-encoded and sorted by key.
std::string AuthCodeURL(const OAuth2Config& config, const std::string& state,
                        const FormValues& extraParams = {});

// The Token a successful sign-in returns: Type "token", the tokens and expiry of the answer,
// the client identifier, secret and endpoint URLs of the configuration.
Token TokenFromSignIn(const ClientConfig& config, const OAuthToken& answer);

}  // namespace cornice::idam
