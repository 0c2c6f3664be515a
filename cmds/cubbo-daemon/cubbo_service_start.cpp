#include "cmds/cubbo-daemon/cubbo_service_start.h"

#include <utility>

#include "cornice/contextfill/context.h"
#include "services/appconfig/token_file.h"
#include "services/cubbo/server_url.h"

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

// The token's authorising client on a time-limited base client, so that the refresh requests
// sent to the identity service when the token has expired are limited too (wrapping only the
// outer client would leave a stalled refresh unbounded).
class TimeLimitedProvider : public cornice::http::HttpClientProvider {
  public:
    TimeLimitedProvider(cornice::idam::Token token, std::chrono::milliseconds limit)
        : token_(std::move(token)), limit_(limit) {}

    std::shared_ptr<cornice::http::HttpClient> Client(
        const cornice::contextfill::Context& /*ctx*/) const override {
        return token_.ClientOver(
            std::make_shared<TimeLimitedClient>(cornice::http::NewCurlHttpClient(), limit_));
    }

  private:
    cornice::idam::Token token_;
    std::chrono::milliseconds limit_;
};

// The service options for serverURL with the stored token; the token file's error unchanged.
cornice::Result<services::cubbo::GraphQLOptions> optionsWithStoredToken(
    const std::string& serverURL) {
    auto token = services::appconfig::ReadTokenFromConfig();
    if (!token) return token.error();
    services::cubbo::GraphQLOptions options;
    options.BaseURL = serverURL;
    options.Token = std::move(*token);
    return options;
}

}  // namespace

std::string getServerURL(const services::repository::Repo& repo) {
    return services::cubbo::BaseURLOrDefault(repo.ServerURL);
}

cornice::Result<std::shared_ptr<services::cubbo::CubboService>> startCubboService(
    const std::string& serverURL) {
    auto options = optionsWithStoredToken(serverURL);
    if (!options) return options.error();
    return services::cubbo::NewCubboService(*options);
}

cornice::Result<std::shared_ptr<services::cubbo::CubboService>> startCubboServiceWithTimeLimit(
    const std::string& serverURL, std::chrono::milliseconds timeLimit) {
    auto options = optionsWithStoredToken(serverURL);
    if (!options) return options.error();
    auto provider = std::make_shared<const TimeLimitedProvider>(*options->Token, timeLimit);
    return services::cubbo::NewCubboService(
        *options, {[provider](services::cubbo::CubboService& service) -> cornice::Result<void> {
            service.SetAuthentication(provider);
            return cornice::Ok();
        }});
}

}  // namespace cubbo_daemon
