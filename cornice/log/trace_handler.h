#pragma once

#include <memory>

#include "cornice/log/handler.h"

namespace cornice::log {

// The outermost stage: appends the context's trace identifier as the attribute "traceID"
// (after the record's own attributes) when the context holds one as a string, even an empty
// one, and passes the record on.
class handlerWrapper : public Handler {
  public:
    explicit handlerWrapper(std::shared_ptr<Handler> next) : next_(std::move(next)) {}

    bool Enabled(int level) const override { return next_->Enabled(level); }
    cornice::Result<void> Handle(const contextfill::Context& ctx, const Record& record) override;
    std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override;
    std::shared_ptr<Handler> WithGroup(std::string name) const override;

  private:
    std::shared_ptr<Handler> next_;
};

std::shared_ptr<Handler> wrapHandlerToProcessTraceID(std::shared_ptr<Handler> next);

}  // namespace cornice::log
