/*
 * Signs a user in through the web browser with the OAuth 2.0 authorization code flow and PKCE.
 * Authenticate draws the random values, builds the authorization URL, starts a local listener and
 * lets obtainToken open the browser, wait for the code and exchange it for a token. The listener's
 * side and the waiting side meet in a CodeHandOver. The redirect URL, the state and the PKCE pair
 * are made once per sign-in and must stay the same through all its steps. Each step that fails
 * returns its error.
 */
#include "cornice/idam/authenticate.h"

#include <utility>
#include <vector>

#include "cornice/core/base64.h"
#include "cornice/idam/redirect_listener.h"
#include "cornice/platform/secure_random.h"
#include "cornice/platform/sha256.h"

namespace cornice::idam {

namespace {

constexpr std::size_t kStateBytes = 128;
constexpr std::size_t kVerifierBytes = 32;  // 43 base64url characters, the RFC's minimum
constexpr std::size_t kStartKeyBytes = 32;

Result<std::string> randomBytes(std::size_t n) {
    std::string bytes(n, '\0');
    if (auto r = platform::FillRandom(reinterpret_cast<unsigned char*>(bytes.data()), n); !r) {
        return r.error();
    }
    return bytes;
}

}  // namespace

Result<std::string> NewSignInState() {
    auto bytes = randomBytes(kStateBytes);
    if (!bytes) return bytes.error();
    return Base64URLEncode(*bytes, true);
}

// The hash covers the verifier's text exactly as it is sent later, not the random bytes behind it.
// The server repeats this calculation on that text, so any change to the encoding must reach both
// sides.
Result<std::string> PKCEChallengeS256(std::string_view verifier) {
    auto digest = platform::Sha256Of(verifier);
    if (!digest) return digest.error();
    return Base64URLEncode(
        std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()), false);
}

Result<PKCEPair> NewPKCEPair() {
    auto bytes = randomBytes(kVerifierBytes);
    if (!bytes) return bytes.error();
    PKCEPair pair;
    pair.verifier = Base64URLEncode(*bytes, false);
    auto challenge = PKCEChallengeS256(pair.verifier);
    if (!challenge) return challenge.error();
    pair.challenge = *challenge;
    return pair;
}

// The authorization request, the token exchange and the start page all take their address from
// here, so they agree on host and port.
std::string RedirectURLForPort(int port) {
    return "http://localhost:" + std::to_string(port);
}

idam::Endpoint ProductionEndpoint(std::string_view identityService) {
    std::string base(identityService);
    // A bare host name gets https, while a scheme that is already given, even plain http, is kept.
    if (base.find("://") == std::string::npos) base = "https://" + base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return idam::Endpoint{base + "/idam/authorize/v3", base + "/idam/token/v4",
                          AuthStyleAutoDetect};
}

std::string AuthCodeURL(const OAuth2Config& config, const std::string& state,
                        const FormValues& extraParams) {
    FormValues values = {{"response_type", {"code"}}, {"client_id", {config.ClientID}}};
    if (!config.RedirectURL.empty()) values["redirect_uri"] = {config.RedirectURL};
    if (!config.Scopes.empty()) {
        std::string scope;
        for (const std::string& s : config.Scopes) scope += (scope.empty() ? "" : " ") + s;
        values["scope"] = {scope};
    }
    if (!state.empty()) values["state"] = {state};
    // These come last and replace whole entries, so an extra parameter named "scope" wins over the
    // configured scopes.
    for (const auto& [key, vals] : extraParams) values[key] = vals;

    const std::string& authURL = config.Endpoint.AuthURL;
    // An authorization URL that already has a query is extended with "&", since a second "?" would
    // become part of a value.
    char separator = authURL.find('?') != std::string::npos ? '&' : '?';
    return authURL + separator + EncodeForm(values);
}

// The client's id, secret and URLs are stored beside the answer's fields, so the refresh token
// stays together with the client it was issued to.
Token TokenFromSignIn(const ClientConfig& config, const OAuthToken& answer) {
    Token token;
    token.Type = "token";
    token.ClientID = config.ClientID;
    token.AuthURL = config.Endpoint.AuthURL;
    token.TokenURL = config.Endpoint.TokenURL;
    token.AccessToken = answer.AccessToken;
    token.TokenType = answer.TokenType;
    token.RefreshToken = answer.RefreshToken;
    token.Expiry = answer.Expiry;
    token.ClientSecret = config.ClientSecret;
    return token;
}

namespace {

// Opening the browser, waiting for the code and exchanging it: the part of the sign-in that
// runs while the listener is up.
Result<OAuthToken> obtainToken(const OAuth2Config& oauth, const std::string& startURL,
                               const PKCEPair& pkce, CodeHandOver& handOver,
                               const SignInOptions& options) {
    // The start URL stays out of the error: it is this sign-in's one-time key, and the sign-in
    // ends here anyway.
    if (auto opened = options.openURL(startURL); !opened) {
        return Error::WrapWithText("cannot open the sign-in page in a web browser (" +
                                       opened.error().message() +
                                       "): " + WebBrowserSetupAdvice(),
                                   opened.error());
    }

    // Blocks until the listener hands over a code or an error, which is why the listener must be
    // running before this function is called.
    auto code = handOver.Wait();
    if (!code) return code.error();

    std::shared_ptr<http::HttpClient> client =
        options.httpClient ? options.httpClient : http::NewCurlHttpClient();
    // The verifier leaves the program only here. The browser has seen just its hash, so a code
    // picked up on the way cannot be exchanged without it.
    return Exchange(*client, oauth, *code, {{"code_verifier", {pkce.verifier}}});
}

}  // namespace

Result<Token> ClientConfig::Authenticate(const SignInOptions& options) const {
    auto state = NewSignInState();
    if (!state) return state.error();
    auto pkce = NewPKCEPair();
    if (!pkce) return pkce.error();
    // All random values are drawn before the listener starts, so a failure up to this point leaves
    // nothing to shut down.
    auto startKey = randomBytes(kStartKeyBytes);
    if (!startKey) return startKey.error();

    OAuth2Config oauth;
    oauth.ClientID = ClientID;
    oauth.ClientSecret = ClientSecret;
    oauth.Endpoint = Endpoint;
    oauth.RedirectURL = RedirectURLForPort(options.port);
    oauth.Scopes = {"openid"};

    // The browser gets the start page's URL; only its first visit learns the authorisation URL.
    SignInStart start;
    start.path = "/start/" + Base64URLEncode(*startKey, false);
    start.authURL =
        AuthCodeURL(oauth, *state,
                    {{"code_challenge", {pkce->challenge}}, {"code_challenge_method", {"S256"}}});

    // Declared before the listener that uses it, and so destroyed after it.
    CodeHandOver handOver;
    RedirectListener listener(*state, start, handOver, options.newServer);
    // The port must be open before the browser is, or the start page and the redirect would find
    // nobody there.
    if (auto started = listener.Start(options.port); !started) return started.error();

    // The result is kept and not returned on failure, so that the shutdown below runs in either
    // case.
    auto answer =
        obtainToken(oauth, RedirectURLForPort(options.port) + start.path, *pkce, handOver, options);
    // The port must be free again before returning, whatever happened.
    auto down = listener.Shutdown();
    // The sign-in's own error comes before one from the shutdown, as it tells the user more. A
    // failed shutdown still turns a successful sign-in into an error.
    if (!answer) return answer.error();
    if (!down) return down.error();
    return TokenFromSignIn(*this, *answer);
}

}  // namespace cornice::idam
