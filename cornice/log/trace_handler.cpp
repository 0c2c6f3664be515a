/*
 * Looks up the trace identifier when a record is handled, not when a logger is derived, so one
 * derived logger can serve many contexts.
 */
#include "cornice/log/trace_handler.h"

#include <optional>
#include <string>

namespace cornice::log {

cornice::Result<void> handlerWrapper::Handle(const contextfill::Context& ctx,
                                             const Record& record) {
    std::optional<std::string> traceID = contextfill::TraceIDFromContext(ctx);
    if (!traceID) return next_->Handle(ctx, record);
    // The caller's record is const, so the attribute goes onto a copy.
    Record withTrace = record;
    withTrace.attrs.push_back(Attr{"traceID", Value(std::move(*traceID))});
    return next_->Handle(ctx, withTrace);
}

// Wraps the derived stage again; otherwise derived loggers would lose the identifier.
std::shared_ptr<Handler> handlerWrapper::WithAttrs(std::vector<Attr> attrs) const {
    return std::make_shared<handlerWrapper>(next_->WithAttrs(std::move(attrs)));
}

std::shared_ptr<Handler> handlerWrapper::WithGroup(std::string name) const {
    return std::make_shared<handlerWrapper>(next_->WithGroup(std::move(name)));
}

std::shared_ptr<Handler> wrapHandlerToProcessTraceID(std::shared_ptr<Handler> next) {
    return std::make_shared<handlerWrapper>(std::move(next));
}

}  // namespace cornice::log
