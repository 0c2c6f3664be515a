#pragma once

#include <memory>
#include <string>

#include "cornice/log/handler.h"
#include "cornice/log/newrelic_app.h"

namespace cornice::log {

// The forwarding stage: hands a copy of every record to the forwarding worker, then passes
// the record on. Forwarding never delays or changes local logging.
class newRelicLogMiddleware : public Handler {
  public:
    newRelicLogMiddleware(std::shared_ptr<Handler> next, std::string ingestUrl,
                          std::string licenseKey, std::string appName)
        : next_(std::move(next)),
          ingestUrl(std::move(ingestUrl)),
          licenseKey(std::move(licenseKey)),
          appName(std::move(appName)) {}

    bool Enabled(int level) const override { return next_->Enabled(level); }
    cornice::Result<void> Handle(const contextfill::Context& ctx, const Record& record) override;
    std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override;
    std::shared_ptr<Handler> WithGroup(std::string name) const override;

  private:
    std::shared_ptr<Handler> next_;
    const std::string ingestUrl;   // the URL records are posted to
    const std::string licenseKey;  // sent in the "Api-Key" header; a secret
    const std::string appName;
};

// The forwarding stage in front of next, or next alone when the application has no licence
// key (nothing could be accepted).
std::shared_ptr<Handler> newNewRelicLogMiddleware(std::shared_ptr<Handler> next,
                                                  const NewRelicApp& app);

// The URL records are posted to: the log API's "/log/v1". The licence key travels in the
// "Api-Key" header, not in the URL, where proxies and error texts would show it.
std::string IngestURL(const NewRelicApp& app);

// The JSON object posted for a record: "timestamp", "message", "level", "entity.name", then
// one member per attribute (its text), a later one replacing an earlier one of the same key;
// members sorted by key, no white space, "<", ">" and "&" escaped.
std::string ForwardedRecordJSON(const Record& record, const std::string& appName);

}  // namespace cornice::log
