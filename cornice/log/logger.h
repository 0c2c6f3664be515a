#pragma once

// The process-wide structured logger.
//
// A record has a time, a level, a message and key/value attributes. Records that pass the level
// filter are written as one text line (default) or one JSON line to a Writer (standard output
// by default); the trace identifier a context may carry is added as the attribute "traceID".
// With a New Relic application configured, every written record is also posted to New Relic's
// log API by one background worker; forwarding never delays or changes local logging.
//
//     log::Error(ctx, "idam: could not write http response", {log::Err(err)});
//     log::Debug("valid access_token recycled");

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cornice/contextfill/context.h"
#include "cornice/core/result.h"
#include "cornice/log/handler.h"
#include "cornice/log/level.h"
#include "cornice/log/newrelic_app.h"
#include "cornice/log/value.h"
#include "cornice/log/writer.h"

namespace cornice::log {

// Output format. Any value other than LoggerStyleJSON gives text lines.
enum LoggerStyle : int { LoggerStyleText = 0, LoggerStyleJSON = 1 };

// Sets style from its text form: "text" or "json" (any letter case), or a decimal number.
cornice::Result<void> UnmarshalText(LoggerStyle& style, std::string_view text);

// The zero value means level info, text lines, standard output, no forwarding.
struct LoggerOptions {
    int Level = LevelInfo;
    LoggerStyle Style = LoggerStyleText;
    std::shared_ptr<log::Writer> Writer;                  // empty: standard output
    std::shared_ptr<const log::NewRelicApp> NewRelicApp;  // empty: no forwarding
};

// A logger over a chain of stages. Records below the level filter are not built further.
class Logger {
  public:
    explicit Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

    bool Enabled(int level) const { return handler_->Enabled(level); }
    // Writes a record with the current time. A failed write is dropped: logging never fails
    // towards its caller.
    void Log(const contextfill::Context& ctx, int level, std::string_view msg,
             std::vector<Attr> attrs = {}) const;
    // A logger whose records carry attrs first, or whose attributes go into a group.
    std::shared_ptr<const Logger> With(std::vector<Attr> attrs) const;
    std::shared_ptr<const Logger> WithGroup(std::string name) const;

  private:
    std::shared_ptr<Handler> handler_;
};

// The current process-wide logger (replaced as a whole by SetupLogger).
std::shared_ptr<const Logger> CurrentLogger();

// Configures the process-wide logger anew (it starts with the zero options). When options are
// given and their Writer is empty, standard output is filled into the caller's Writer as well.
// Cannot fail; a logging task uses either the old or the new logger, never a mix.
void SetupLogger(LoggerOptions* options = nullptr);

// A copy of the options that the last SetupLogger applied, with Writer filled in.
LoggerOptions CurrentLoggerOptions();

// The set-up of the programs: the default options, with forwarding to New Relic when the
// environment configures it (NEW_RELIC_LICENSE_KEY; see NewRelicAppFromEnvironment).
void SetupLoggerFromEnvironment();

// Waits until the records forwarded so far have been posted, at most for limit: for a program
// about to exit. Returns at once when nothing is forwarded.
void FlushForwardedRecords(std::chrono::milliseconds limit);

// Writes a record through the current logger. Never fails towards the caller.
void Log(const contextfill::Context& ctx, int level, std::string_view msg,
         std::vector<Attr> attrs = {});
void Debug(const contextfill::Context& ctx, std::string_view msg, std::vector<Attr> attrs = {});
void Info(const contextfill::Context& ctx, std::string_view msg, std::vector<Attr> attrs = {});
void Warn(const contextfill::Context& ctx, std::string_view msg, std::vector<Attr> attrs = {});
void Error(const contextfill::Context& ctx, std::string_view msg, std::vector<Attr> attrs = {});

// The same with the empty context.
void Debug(std::string_view msg, std::vector<Attr> attrs = {});
void Info(std::string_view msg, std::vector<Attr> attrs = {});
void Warn(std::string_view msg, std::vector<Attr> attrs = {});
void Error(std::string_view msg, std::vector<Attr> attrs = {});

}  // namespace cornice::log
