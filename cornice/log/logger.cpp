/*
 * Keeps the process-wide logger and sends the package-level log calls through it. Set-up builds a
 * new chain of handlers from the options, then swaps logger, level and options in under one mutex.
 * A log call first compares its level with the atomic copy, then fetches the logger under the
 * mutex and runs the chain after releasing it. The shared pointer it holds keeps a replaced logger
 * alive until the call returns.
 */
#include "cornice/log/logger.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <mutex>
#include <utility>

#include "cornice/log/base_handler.h"
#include "cornice/log/log_forwarder.h"
#include "cornice/log/newrelic_middleware.h"
#include "cornice/log/trace_handler.h"

namespace cornice::log {

namespace {

// The package state: the current logger and the options it was built from, replaced together.
struct State {
    std::mutex mu;
    std::shared_ptr<const Logger> logger;
    LoggerOptions options;
    // The options' level, readable without the lock: a record below it is dropped before
    // anything else happens (debug records of hot paths cost one atomic load).
    std::atomic<int> level{LevelInfo};
};

// Builds the chain from the inside out: the line writer first, then the optional forwarding stage
// in front of it, then the trace stage.
std::shared_ptr<const Logger> BuildLogger(const LoggerOptions& options) {
    std::shared_ptr<Handler> handler = options.Style == LoggerStyleJSON
                                           ? NewJSONHandler(options.Writer, options.Level)
                                           : NewTextHandler(options.Writer, options.Level);
    if (options.NewRelicApp) handler = newNewRelicLogMiddleware(handler, *options.NewRelicApp);
    // The trace stage must be outermost: it adds the trace identifier before the forwarding stage
    // copies the record, so the posted copy carries it too.
    return std::make_shared<const Logger>(wrapHandlerToProcessTraceID(handler));
}

// The writer is filled in before the chain is built, and the chain is built before locking, so the
// mutex is held just for the swap.
void Apply(State& state, LoggerOptions options) {
    if (!options.Writer) options.Writer = Stdout();
    std::shared_ptr<const Logger> logger = BuildLogger(options);
    std::lock_guard<std::mutex> lock(state.mu);
    state.logger = std::move(logger);
    // A racing call may pass the old level and then fetch the new logger. With a change from debug
    // to info, a debug record can get past the first test, which is why Logger::Log asks the chain
    // again.
    state.level = options.Level;
    state.options = std::move(options);
}

// Set up with the zero options on first use, before anything can log.
State& TheState() {
    // The initialization of a local static runs once, even when several threads arrive together.
    // Apply gets the new state as an argument because calling TheState from here would re-enter
    // the unfinished initialization.
    static State* const state = [] {
        auto* s = new State();  // never destroyed: logging may happen during process exit
        Apply(*s, LoggerOptions{});
        return s;
    }();
    return *state;
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// characters are taken as unsigned because std::tolower is undefined for negative values other
// than EOF.
bool EqualFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

void Logger::Log(const contextfill::Context& ctx, int level, std::string_view msg,
                 std::vector<Attr> attrs) const {
    // Loggers used directly do not pass through the package-level level test, so the filter is
    // asked here, before the clock is read and the message copied.
    if (!handler_->Enabled(level)) return;
    Record record;
    record.time = std::chrono::system_clock::now();
    record.level = level;
    record.message = std::string(msg);
    record.attrs = std::move(attrs);
    (void)handler_->Handle(ctx, record);  // a failed write is dropped
}

// The new logger has its own chain and this one stays as it was. A later SetupLogger does not
// reach loggers derived earlier.
std::shared_ptr<const Logger> Logger::With(std::vector<Attr> attrs) const {
    return std::make_shared<const Logger>(handler_->WithAttrs(std::move(attrs)));
}

std::shared_ptr<const Logger> Logger::WithGroup(std::string name) const {
    return std::make_shared<const Logger>(handler_->WithGroup(std::move(name)));
}

cornice::Result<void> UnmarshalText(LoggerStyle& style, std::string_view text) {
    if (EqualFold(text, "text")) {
        style = LoggerStyleText;
        return cornice::Ok();
    }
    if (EqualFold(text, "json")) {
        style = LoggerStyleJSON;
        return cornice::Ok();
    }
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must take up the whole text: "1" gives JSON, while "1x" stops early and "+1" is
    // not accepted by from_chars. On failure style keeps its old value.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
        style = static_cast<LoggerStyle>(value);
        return cornice::Ok();
    }
    return cornice::Error("log: unknown logger style \"" + std::string(text) + "\"");
}

std::shared_ptr<const Logger> CurrentLogger() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mu);
    return state.logger;
}

void SetupLogger(LoggerOptions* options) {
    if (options != nullptr && !options->Writer) options->Writer = Stdout();
    // Apply works on a copy, so reassigning fields of the caller's struct later changes nothing
    // until the next call.
    Apply(TheState(), options != nullptr ? *options : LoggerOptions{});
}

LoggerOptions CurrentLoggerOptions() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mu);
    return state.options;
}

void SetupLoggerFromEnvironment() {
    LoggerOptions options;
    options.NewRelicApp = NewRelicAppFromEnvironment();
    SetupLogger(&options);
}

void FlushForwardedRecords(std::chrono::milliseconds limit) {
    // Returning here also avoids starting the worker thread just to find its queue empty.
    if (!CurrentLoggerOptions().NewRelicApp) return;
    (void)LogForwarder::Instance().Flush(limit);
}

void Log(const contextfill::Context& ctx, int level, std::string_view msg,
         std::vector<Attr> attrs) {
    // At level info (0) a debug record (-4) ends here and a record of level 2 goes on. Relaxed
    // order is enough because the logger itself is fetched under the mutex.
    if (level < TheState().level.load(std::memory_order_relaxed)) return;
    CurrentLogger()->Log(ctx, level, msg, std::move(attrs));
}

void Debug(const contextfill::Context& ctx, std::string_view msg, std::vector<Attr> attrs) {
    Log(ctx, LevelDebug, msg, std::move(attrs));
}
void Info(const contextfill::Context& ctx, std::string_view msg, std::vector<Attr> attrs) {
    Log(ctx, LevelInfo, msg, std::move(attrs));
}
void Warn(const contextfill::Context& ctx, std::string_view msg, std::vector<Attr> attrs) {
    Log(ctx, LevelWarn, msg, std::move(attrs));
}
void Error(const contextfill::Context& ctx, std::string_view msg, std::vector<Attr> attrs) {
    Log(ctx, LevelError, msg, std::move(attrs));
}

void Debug(std::string_view msg, std::vector<Attr> attrs) {
    Log(contextfill::Context::Background(), LevelDebug, msg, std::move(attrs));
}
void Info(std::string_view msg, std::vector<Attr> attrs) {
    Log(contextfill::Context::Background(), LevelInfo, msg, std::move(attrs));
}
void Warn(std::string_view msg, std::vector<Attr> attrs) {
    Log(contextfill::Context::Background(), LevelWarn, msg, std::move(attrs));
}
void Error(std::string_view msg, std::vector<Attr> attrs) {
    Log(contextfill::Context::Background(), LevelError, msg, std::move(attrs));
}

}  // namespace cornice::log
