#pragma once

#include <memory>
#include <string>

namespace cornice::log {

// Where forwarded records go, as the monitoring agent of a deployment is configured.
struct NewRelicApp {
    std::string appName;
    std::string licenseKey;  // a secret: never logged or shown
    // Host of the log API, or a base URL with its scheme ("http://127.0.0.1:8123") to send the
    // records somewhere else.
    std::string logAPIHost = "log-api.newrelic.com";
};

// The application configured by the environment: NEW_RELIC_APP_NAME, NEW_RELIC_LICENSE_KEY and
// NEW_RELIC_LOG_API_HOST (optional). None when no licence key is set.
std::shared_ptr<const NewRelicApp> NewRelicAppFromEnvironment();

}  // namespace cornice::log
