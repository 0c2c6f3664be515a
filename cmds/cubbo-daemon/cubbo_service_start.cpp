#include "cmds/cubbo-daemon/cubbo_service_start.h"

#include <utility>

#include "cornice/contextfill/context.h"
#include "cornice/idam/oauth2.h"
#include "cornice/idam/token_source.h"
#include "services/appconfig/token_file.h"

namespace cubbo_daemon {

namespace {

// Gives every request that sets no time limit of its own the limit given here.
class TimeLimitedClient : public cornice::http::HttpClient {
  public:
    TimeLimitedClient(std::shared_ptr<cornice::http::HttpClient> inner,
                      std::chrono::milliseconds limit)
        : inner_(std::move(inner)), limit_(limit) {}

    cornice::Result<cornice::http::Response> Do(const cornice::http::Request& request) override {
        if (request.timeout.count() != 0) return inner_->Do(request);
        cornice::http::Request limited = request;
        limited.timeout = limit_;
        return inner_->Do(limited);
    }

  private:
    std::shared_ptr<cornice::http::HttpClient> inner_;
    std::chrono::milliseconds limit_;
};

// The token's authorising client, built as Token::Client builds it but on a time-limited base
// client, so that the refresh requests sent to the identity service when the token has expired
// are limited too (wrapping only the outer client would leave a stalled refresh unbounded).
class TimeLimitedProvider : public cornice::http::HttpClientProvider {
  public:
    TimeLimitedProvider(cornice::idam::Token token, std::chrono::milliseconds limit)
        : token_(std::move(token)), limit_(limit) {}

    std::shared_ptr<cornice::http::HttpClient> Client(
        const cornice::contextfill::Context& /*ctx*/) const override {
        auto config = std::make_shared<cornice::idam::OAuth2Config>();
        config->ClientID = token_.ClientID;
        config->ClientSecret = token_.ClientSecret;
        config->Endpoint = cornice::idam::Endpoint{token_.AuthURL, token_.TokenURL,
                                                   cornice::idam::AuthStyleAutoDetect};
        auto base =
            std::make_shared<TimeLimitedClient>(cornice::http::NewCurlHttpClient(), limit_);
        auto refresher =
            std::make_shared<cornice::idam::RefreshTokenSource>(config, base, token_.RefreshToken);
        auto source = std::make_shared<cornice::idam::ReuseTokenSource>(token_.asOAuth2Token(),
                                                                        std::move(refresher));
        return cornice::idam::NewAuthorizingClient(std::move(source), std::move(base));
    }

  private:
    cornice::idam::Token token_;
    std::chrono::milliseconds limit_;
};

}  // namespace

std::string getServerURL(const services::repository::Repo& repo) {
    return repo.ServerURL.empty() ? std::string(kDefaultServerURL) : repo.ServerURL;
}

cornice::Result<std::shared_ptr<services::cubbo::CubboService>> startCubboService(
    const std::string& serverURL) {
    auto token = services::appconfig::ReadTokenFromConfig();
    if (!token) return token.error();
    services::cubbo::GraphQLOptions options;
    options.BaseURL = serverURL;
    options.Token = std::move(*token);
    return services::cubbo::NewCubboService(options);
}

cornice::Result<std::shared_ptr<services::cubbo::CubboService>> startCubboServiceWithTimeLimit(
    const std::string& serverURL, std::chrono::milliseconds timeLimit) {
    auto token = services::appconfig::ReadTokenFromConfig();
    if (!token) return token.error();
    auto provider = std::make_shared<const TimeLimitedProvider>(*token, timeLimit);
    services::cubbo::GraphQLOptions options;
    options.BaseURL = serverURL;
    options.Token = std::move(*token);
    return services::cubbo::NewCubboService(
        options, {[provider](services::cubbo::CubboService& service) -> cornice::Result<void> {
            service.SetAuthentication(provider);
            return cornice::Ok();
        }});
}

}  // namespace cubbo_daemon
