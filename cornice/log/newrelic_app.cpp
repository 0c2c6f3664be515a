/*
 * Reads the forwarding settings from the environment, treating an unset variable like an empty
 * one: an empty host leaves the struct's default in place.
 */
#include "cornice/log/newrelic_app.h"

#include <cstdlib>

namespace cornice::log {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    // A std::string must not be built from a null pointer.
    return v != nullptr ? v : "";
}

}  // namespace

std::shared_ptr<const NewRelicApp> NewRelicAppFromEnvironment() {
    auto app = std::make_shared<NewRelicApp>();
    app->licenseKey = Env("NEW_RELIC_LICENSE_KEY");
    if (app->licenseKey.empty()) return nullptr;
    app->appName = Env("NEW_RELIC_APP_NAME");
    if (std::string host = Env("NEW_RELIC_LOG_API_HOST"); !host.empty()) app->logAPIHost = host;
    return app;
}

}  // namespace cornice::log
