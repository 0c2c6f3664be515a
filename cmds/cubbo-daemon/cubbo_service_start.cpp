#include "cmds/cubbo-daemon/cubbo_service_start.h"

#include <utility>

#include "services/appconfig/stored_token_service.h"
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

}  // namespace

std::string getServerURL(const services::repository::Repo& repo) {
    return services::cubbo::BaseURLOrDefault(repo.ServerURL);
}

cornice::Result<std::shared_ptr<services::cubbo::CubboService>> startCubboService(
    const std::string& serverURL) {
    return services::appconfig::ServiceWithStoredToken(serverURL);
}

cornice::Result<std::shared_ptr<services::cubbo::CubboService>> startCubboServiceWithTimeLimit(
    const std::string& serverURL, std::chrono::milliseconds timeLimit) {
    // The token's refresh requests go through the limited client too: a stalled refresh is
    // bounded as well.
    return services::appconfig::ServiceWithStoredToken(
        serverURL,
        std::make_shared<TimeLimitedClient>(cornice::http::NewCurlHttpClient(), timeLimit));
}

}  // namespace cubbo_daemon
