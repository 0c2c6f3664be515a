/*
 * Builds service clients from a server's address and the stored token. The variants with limits
 * meet in startCubboServiceWithLimits, which wraps a curl client in LimitedClient so that limits
 * are filled in on each request as it is sent.
 */
#include "cmds/cubbo-daemon/cubbo_service_start.h"

#include <utility>

#include "services/appconfig/stored_token_service.h"
#include "services/cubbo/server_url.h"

namespace cubbo_daemon {

namespace {

// Gives every request the limits given here where it sets none of its own.
class LimitedClient : public cornice::http::HttpClient {
  public:
    LimitedClient(std::shared_ptr<cornice::http::HttpClient> inner, RequestLimits limits)
        : inner_(std::move(inner)), limits_(limits) {}

    cornice::Result<cornice::http::Response> Do(const cornice::http::Request& request) override {
        // The caller's request is const, so the limits go into a copy.
        cornice::http::Request limited = request;
        // A timeout of 0 counts as not set; if the limit is 0 too, the exchange stays unbounded.
        if (limited.timeout.count() == 0) limited.timeout = limits_.timeLimit;
        // A limit of 0 leaves the field unset rather than passing 0 on, so the inner client's own
        // default applies.
        if (!limited.stallLimit && limits_.stallLimit.count() != 0) {
            limited.stallLimit = limits_.stallLimit;
        }
        return inner_->Do(limited);
    }

  private:
    std::shared_ptr<cornice::http::HttpClient> inner_;
    RequestLimits limits_;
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
    // The stall limit keeps its 0, so only the whole exchange is bounded here.
    return startCubboServiceWithLimits(serverURL, {.timeLimit = timeLimit});
}

cornice::Result<std::shared_ptr<services::cubbo::CubboService>> startCubboServiceWithLimits(
    const std::string& serverURL, RequestLimits limits) {
    // The token's refresh requests go through the limited client too: a stalled refresh is
    // bounded as well.
    return services::appconfig::ServiceWithStoredToken(
        serverURL, std::make_shared<LimitedClient>(cornice::http::NewCurlHttpClient(), limits));
}

}  // namespace cubbo_daemon
