// The authorised HTTP client of a user's token record.

#include <memory>

#include "cornice/idam/oauth2.h"
#include "cornice/idam/token.h"
#include "cornice/idam/token_source.h"

namespace cornice::idam {

std::shared_ptr<http::HttpClient> Token::Client(const contextfill::Context& /*ctx*/) const {
    // The context carries no deadline or cancellation in this system.
    return ClientOver(http::NewCurlHttpClient());
}

std::shared_ptr<http::HttpClient> Token::ClientOver(std::shared_ptr<http::HttpClient> base) const {
    // Refresh requests go out through the same HTTP client as the authorised requests.
    auto config = std::make_shared<OAuth2Config>();
    config->ClientID = ClientID;
    config->ClientSecret = ClientSecret;
    config->Endpoint = idam::Endpoint{AuthURL, TokenURL, AuthStyleAutoDetect};

    auto refresher = std::make_shared<RefreshTokenSource>(config, base, RefreshToken);
    auto source = std::make_shared<ReuseTokenSource>(asOAuth2Token(), std::move(refresher));
    return NewAuthorizingClient(std::move(source), std::move(base));
}

}  // namespace cornice::idam
