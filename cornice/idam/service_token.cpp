#include "cornice/idam/service_token.h"

#include <memory>
#include <mutex>

#include "cornice/idam/token_cache.h"
#include "cornice/idam/token_source.h"
#include "cornice/log/logger.h"

namespace cornice::idam {

struct ServiceToken::Shared {
    std::mutex mtx;                                // serialises exchanges
    TokenCache token;                              // read without any lock; replaced under mtx
    std::shared_ptr<http::HttpClient> httpClient;  // made by the first exchange, under mtx
};

namespace {

// What an exchange needs; copied into each client so that clients may outlive the record.
struct ExchangeSettings {
    std::string clientID;
    std::string clientSecret;
    std::string code;
    std::string authURL;
    std::string tokenURL;
};

// The same, read in place (the fast path copies nothing).
struct SettingsView {
    const std::string& clientID;
    const std::string& clientSecret;
    const std::string& code;
    const std::string& authURL;
    const std::string& tokenURL;
};

Result<OAuthToken> RecycleOrExchange(const SettingsView& settings, ServiceToken::Shared& shared) {
    // The common case takes no lock.
    if (std::optional<OAuthToken> cached = shared.token.ValidToken()) {
        log::Debug("valid access_token recycled");
        return *cached;
    }

    std::lock_guard lock(shared.mtx);
    // Another caller may have exchanged while this one waited for the lock.
    if (std::optional<OAuthToken> cached = shared.token.ValidToken()) {
        log::Debug("valid access_token recycled");
        return *cached;
    }

    OAuth2Config config;
    config.ClientID = settings.clientID;
    config.ClientSecret = settings.clientSecret;
    config.Endpoint = Endpoint{settings.authURL, settings.tokenURL, AuthStyleAutoDetect};
    if (!shared.httpClient) shared.httpClient = http::NewCurlHttpClient();
    auto token = Exchange(*shared.httpClient, config, settings.code);
    if (!token) {
        log::Error("access_token could not be exchanged");
        return token.error();
    }
    log::Debug("exchanged PAC for an access_token");
    shared.token.Store(*token);
    return token;
}

SettingsView ViewOf(const ExchangeSettings& s) {
    return SettingsView{s.clientID, s.clientSecret, s.code, s.authURL, s.tokenURL};
}

SettingsView ViewOf(const ServiceToken& st) {
    return SettingsView{st.ClientID, st.ClientSecret, st.PAC.str(), st.AuthURL, st.TokenURL};
}

// The token source of a service token's client.
class ServiceTokenSource : public TokenSource {
  public:
    ServiceTokenSource(ExchangeSettings settings, std::shared_ptr<ServiceToken::Shared> shared)
        : settings_(std::move(settings)), shared_(std::move(shared)) {}
    Result<OAuthToken> Token() override { return RecycleOrExchange(ViewOf(settings_), *shared_); }

  private:
    ExchangeSettings settings_;
    std::shared_ptr<ServiceToken::Shared> shared_;
};

}  // namespace

ServiceToken::ServiceToken() : shared_(std::make_shared<Shared>()) {}

Result<OAuthToken> ServiceToken::Token() const {
    return RecycleOrExchange(ViewOf(*this), *shared_);
}

std::shared_ptr<http::HttpClient> ServiceToken::Client(const contextfill::Context& /*ctx*/) const {
    auto source = std::make_shared<ServiceTokenSource>(
        ExchangeSettings{ClientID, ClientSecret, PAC.str(), AuthURL, TokenURL}, shared_);
    auto reuse = std::make_shared<ReuseTokenSource>(std::nullopt, std::move(source));
    return NewAuthorizingClient(std::move(reuse), http::NewCurlHttpClient());
}

}  // namespace cornice::idam
