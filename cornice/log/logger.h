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

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "cornice/contextfill/context.h"
#include "cornice/core/result.h"

namespace cornice::log {

// Levels are signed integers; these four have names. Any other value is named after the
// nearest named level at or below it plus the difference ("INF+2", "DBG-4").
enum Level : int { LevelDebug = -4, LevelInfo = 0, LevelWarn = 4, LevelError = 8 };

// "DBG", "INF", "WRN", "ERR" with a signed difference when needed.
std::string LevelTextName(int level);
// "DEBUG", "INFO", "WARN", "ERROR" with a signed difference when needed (JSON and forwarding).
std::string LevelName(int level);

struct Attr;

// The value of an attribute: a string, an integer, a boolean, an error (kept as its text) or a
// group of attributes.
class Value {
  public:
    enum class Kind { String, Int, Bool, Error, Group };

    Value() : Value(std::string()) {}
    Value(std::string s) : kind_(Kind::String), text_(std::move(s)) {}
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s)) {}
    template <typename T,
              typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    Value(T i) : kind_(Kind::Int), int_(static_cast<std::int64_t>(i)) {}
    Value(bool b) : kind_(Kind::Bool), int_(b ? 1 : 0) {}
    Value(const cornice::Error& e) : kind_(Kind::Error), text_(e.message()) {}
    static Value Group(std::vector<Attr> attrs);

    Kind kind() const { return kind_; }
    // The value's text form: the string or error text, decimal digits, true or false.
    std::string Text() const;
    std::int64_t Int() const { return int_; }
    bool Bool() const { return int_ != 0; }
    const std::vector<Attr>& GroupAttrs() const;

  private:
    Kind kind_;
    std::string text_;
    std::int64_t int_ = 0;
    std::shared_ptr<const std::vector<Attr>> group_;
};

struct Attr {
    std::string key;
    Value value;
};

// The usual attribute for an error.
inline Attr Err(const cornice::Error& e) {
    return Attr{"err", Value(e)};
}
inline Attr Group(std::string key, std::vector<Attr> attrs) {
    return Attr{std::move(key), Value::Group(std::move(attrs))};
}

// A byte sink for whole lines. Write is called once per line, under the logger's lock.
class Writer {
  public:
    virtual ~Writer() = default;
    virtual cornice::Result<void> Write(std::string_view bytes) = 0;
};

// The process's standard output (the same object on every call).
std::shared_ptr<Writer> Stdout();

// Output format. Any value other than LoggerStyleJSON gives text lines.
enum LoggerStyle : int { LoggerStyleText = 0, LoggerStyleJSON = 1 };

// Sets style from its text form: "text" or "json" (any letter case), or a decimal number.
cornice::Result<void> UnmarshalText(LoggerStyle& style, std::string_view text);

// Where forwarded records go, as the monitoring agent of a deployment is configured.
struct NewRelicApp {
    std::string appName;
    std::string licenseKey;  // a secret: never logged or shown
    // Host of the log API ("log-api.newrelic.com"), or a base URL with its scheme
    // ("http://127.0.0.1:8123") to point forwarding elsewhere.
    std::string logAPIHost = "log-api.newrelic.com";
};

// The application configured by the environment: NEW_RELIC_APP_NAME, NEW_RELIC_LICENSE_KEY and
// NEW_RELIC_LOG_API_HOST (optional). None when no licence key is set.
std::shared_ptr<const NewRelicApp> NewRelicAppFromEnvironment();

// The zero value means level info, text lines, standard output, no forwarding.
struct LoggerOptions {
    int Level = LevelInfo;
    LoggerStyle Style = LoggerStyleText;
    std::shared_ptr<log::Writer> Writer;                  // empty: standard output
    std::shared_ptr<const log::NewRelicApp> NewRelicApp;  // empty: no forwarding
};

// Configures the process-wide logger anew (it starts with the zero options). When options are
// given and their Writer is empty, standard output is filled into the caller's Writer as well.
// Cannot fail; a logging task uses either the old or the new logger, never a mix.
void SetupLogger(LoggerOptions* options = nullptr);

// A copy of the options that the last SetupLogger applied, with Writer filled in.
LoggerOptions CurrentLoggerOptions();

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
