/*
 * Queues a copy of each record for the forwarding worker on the logging thread and passes the
 * record to the next stage. The worker later calls ForwardedRecordJSON on its own thread to turn
 * that copy into the request body. The address is worked out once, when the stage is created.
 */
#include "cornice/log/newrelic_middleware.h"

#include <map>

#include "cornice/log/formatting.h"
#include "cornice/log/log_forwarder.h"

namespace cornice::log {

cornice::Result<void> newRelicLogMiddleware::Handle(const contextfill::Context& ctx,
                                                    const Record& record) {
    (void)LogForwarder::Instance().Enqueue(ingestUrl, licenseKey, appName,
                                           record);  // dropped when full
    // The caller sees just the local result; a record dropped by the queue is not an error.
    return next_->Handle(ctx, record);
}

// Wraps the derived next stage again with the same destination, so that derived loggers go on
// forwarding.
std::shared_ptr<Handler> newRelicLogMiddleware::WithAttrs(std::vector<Attr> attrs) const {
    return std::make_shared<newRelicLogMiddleware>(next_->WithAttrs(std::move(attrs)), ingestUrl,
                                                   licenseKey, appName);
}

std::shared_ptr<Handler> newRelicLogMiddleware::WithGroup(std::string name) const {
    return std::make_shared<newRelicLogMiddleware>(next_->WithGroup(std::move(name)), ingestUrl,
                                                   licenseKey, appName);
}

std::string IngestURL(const NewRelicApp& app) {
    std::string base = app.logAPIHost;
    if (base.find("://") == std::string::npos) base = "https://" + base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/log/v1";
}

std::shared_ptr<Handler> newNewRelicLogMiddleware(std::shared_ptr<Handler> next,
                                                  const NewRelicApp& app) {
    if (app.licenseKey.empty()) return next;
    return std::make_shared<newRelicLogMiddleware>(std::move(next), IngestURL(app), app.licenseKey,
                                                   app.appName);
}

std::string ForwardedRecordJSON(const Record& record, const std::string& appName) {
    std::map<std::string, std::string> members;  // sorted by key, bytewise
    members["timestamp"] = record.time ? RFC3339Nano(*record.time) : "0001-01-01T00:00:00Z";
    members["message"] = record.message;
    members["level"] = LevelName(record.level);
    members["entity.name"] = appName;
    // Must come after the fixed members: an attribute named "level" or "message" then replaces the
    // record's own.
    for (const Attr& a : record.attrs) members[a.key] = a.value.Text();
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // A length above 1 means that a member already follows the brace.
        if (out.size() > 1) out += ',';
        AppendJSONString(out, key, true);
        out += ':';
        AppendJSONString(out, value, true);
    }
    return out + "}";
}

}  // namespace cornice::log
