#include "cornice/idam/authenticate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <utility>
#include <vector>

#include "cornice/idam/redirect_listener.h"

namespace cornice::idam {

namespace {

constexpr std::size_t kStateBytes = 128;
constexpr std::size_t kVerifierBytes = 32;  // 43 base64url characters, the RFC's minimum

// Standard base64 turned into base64url; the "=" padding is kept only when asked for.
std::string base64URL(const unsigned char* data, std::size_t size, bool padded) {
    std::string out(4 * ((size + 2) / 3), '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    if (!padded) {
        while (!out.empty() && out.back() == '=') out.pop_back();
    }
    return out;
}

Result<std::vector<unsigned char>> randomBytes(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof(text));
        return Error(std::string("crypto/rand: ") + text);
    }
    return bytes;
}

}  // namespace

Result<std::string> NewSignInState() {
    auto bytes = randomBytes(kStateBytes);
    if (!bytes) return bytes.error();
    return base64URL(bytes->data(), bytes->size(), true);
}

std::string PKCEChallengeS256(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64URL(digest, sizeof(digest), false);
}

Result<PKCEPair> NewPKCEPair() {
    auto bytes = randomBytes(kVerifierBytes);
    if (!bytes) return bytes.error();
    PKCEPair pair;
    pair.verifier = base64URL(bytes->data(), bytes->size(), false);
    pair.challenge = PKCEChallengeS256(pair.verifier);
    return pair;
}

std::string RedirectURLForPort(int port) {
    return "http://localhost:" + std::to_string(port);
}

idam::Endpoint ProductionEndpoint(std::string_view identityService) {
    std::string base(identityService);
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
    for (const auto& [key, vals] : extraParams) values[key] = vals;

    const std::string& authURL = config.Endpoint.AuthURL;
    char separator = authURL.find('?') != std::string::npos ? '&' : '?';
    return authURL + separator + EncodeForm(values);
}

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
Result<OAuthToken> obtainToken(const OAuth2Config& oauth, const std::string& state,
                               const PKCEPair& pkce, CodeHandOver& handOver,
                               const SignInOptions& options) {
    std::string url = AuthCodeURL(
        oauth, state, {{"code_challenge", {pkce.challenge}}, {"code_challenge_method", {"S256"}}});
    if (auto opened = options.openURL(url); !opened) return opened.error();

    auto code = handOver.Wait();
    if (!code) return code.error();

    std::shared_ptr<http::HttpClient> client =
        options.httpClient ? options.httpClient : http::NewCurlHttpClient();
    return Exchange(*client, oauth, *code, {{"code_verifier", {pkce.verifier}}});
}

}  // namespace

Result<Token> ClientConfig::Authenticate(const SignInOptions& options) const {
    auto state = NewSignInState();
    if (!state) return state.error();
    auto pkce = NewPKCEPair();
    if (!pkce) return pkce.error();

    OAuth2Config oauth;
    oauth.ClientID = ClientID;
    oauth.ClientSecret = ClientSecret;
    oauth.Endpoint = Endpoint;
    oauth.RedirectURL = RedirectURLForPort(options.port);
    oauth.Scopes = {"openid"};

    CodeHandOver handOver;
    RedirectListener listener(*state, handOver);
    if (auto started = listener.Start(options.port); !started) return started.error();

    auto answer = obtainToken(oauth, *state, *pkce, handOver, options);
    // The port must be free again before returning, whatever happened.
    auto down = listener.Shutdown();
    if (!answer) return answer.error();
    if (!down) return down.error();
    return TokenFromSignIn(*this, *answer);
}

}  // namespace cornice::idam
