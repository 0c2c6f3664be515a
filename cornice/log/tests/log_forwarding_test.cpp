/*
 * Tests forwarding end to end through the process-wide logger, with a loopback server in the place
 * of the log API, and checks the URL, JSON and environment functions directly. The logger set-up,
 * the worker and its queue outlive a single test, so the end-to-end tests set up the logger for
 * their own sink first. Posts arrive on another thread: tests wait for a marker text before they
 * read them, while local lines can be read at once.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cornice/log/log_forwarder.h"
#include "cornice/log/logger.h"
#include "cornice/log/newrelic_middleware.h"
#include "cornice/log/tests/capture_writer.h"
#include "devserver/testsupport/free_port.h"
#include "devserver/testsupport/scoped_env.h"
#include "cornice/log/tests/log_sink.h"

namespace cornice::log {
namespace {

using contextfill::Context;
using namespace std::chrono_literals;
using testing::CaptureWriter;
using testing::LogSink;
using testing::Posted;

// Replaces the process-wide logger and returns the writer that receives its local lines. Records
// queued before the call still go to their earlier address, because each queue entry carries its
// own URL.
std::shared_ptr<CaptureWriter> SetupForwarding(const std::string& logAPIHost,
                                               int level = LevelInfo) {
    auto app = std::make_shared<NewRelicApp>();
    app->appName = "cubbo-daemon";
    app->licenseKey = "nrk-SECRET-123";
    app->logAPIHost = logAPIHost;
    auto w = std::make_shared<CaptureWriter>();
    LoggerOptions o;
    o.Level = level;
    o.Writer = w;
    o.NewRelicApp = app;
    SetupLogger(&o);
    return w;
}

TEST(LogForwarding, PostsTheRecordAsSortedJSONWithTheLicenceKey) {
    LogSink sink;
    auto w = SetupForwarding(sink.BaseURL());
    Error(contextfill::WithTraceID(Context::Background(), "t-1"), "idam: could not write",
          {Err(cornice::Error("broken <pipe> & more")),
           {"message", "the attribute wins"},
           {"count", 3}});
    // The marker comes from the attribute named "message", which replaces the message text in the
    // posted JSON; the local line checked below still has that text.
    ASSERT_TRUE(sink.WaitFor("the attribute wins"));

    auto posts = sink.Posts();
    ASSERT_EQ(posts.size(), 1u);
    // The key in a header; the URL holds none.
    EXPECT_EQ(posts[0].path, "/log/v1");
    EXPECT_EQ(posts[0].apiKey, "nrk-SECRET-123");
    EXPECT_EQ(posts[0].contentType, "application/json");
    // Members stand in byte order and values are strings, so the number 3 appears as "3". The
    // timestamp is matched by its shape because the clock sets it. The traceID member shows that
    // the trace stage ran before the forwarding stage.
    const std::regex want(
        R"(\{"count":"3","entity\.name":"cubbo-daemon",)"
        R"("err":"broken \\u003cpipe\\u003e \\u0026 more","level":"ERROR",)"
        R"("message":"the attribute wins","timestamp":"\d{4}-\d\d-\d\dT[^"]+","traceID":"t-1"\})");
    EXPECT_TRUE(std::regex_match(posts[0].body, want)) << posts[0].body;

    // Logged locally as well, and the key appears in no line.
    auto writes = w->Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find("ERR idam: could not write"), std::string::npos);
    EXPECT_EQ(writes[0].find("SECRET"), std::string::npos);
}

TEST(LogForwarding, OnlyWrittenRecordsAreForwardedInOrder) {
    LogSink sink;
    SetupForwarding(sink.BaseURL());
    Debug("below the level");
    // Level 2 passes the filter at 0 and is named after info, the nearest named level below it:
    // "INFO+2".
    Log(Context::Background(), 2, "between levels");
    Info("last");
    ASSERT_TRUE(sink.WaitFor("\"last\""));
    // One worker posts in queue order: everything queued before "last" has arrived.
    auto posts = sink.Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_NE(posts[0].body.find("\"level\":\"INFO+2\""), std::string::npos) << posts[0].body;
    EXPECT_NE(posts[0].body.find("\"message\":\"between levels\""), std::string::npos);
    for (const Posted& p : posts) EXPECT_EQ(p.body.find("below the level"), std::string::npos);
}

TEST(LogForwarding, LocalLoggingGoesOnWhenTheLogAPIIsDown) {
    auto w = SetupForwarding("http://127.0.0.1:" + std::to_string(cubbo::testsupport::FreePort()));
    for (int i = 0; i < 50; ++i) Info("still logging", {{"i", i}});
    // No wait is needed, since the forwarding stage passes each record on in the calling thread,
    // whatever becomes of its post.
    EXPECT_EQ(w->Writes().size(), 50u);

    // The worker survives the failures and forwards once the log API is back.
    LogSink sink;
    SetupForwarding(sink.BaseURL());
    Info("back again");
    // The worker first has to get through whatever is left of the 50 records for the dead address,
    // as it posts in queue order.
    EXPECT_TRUE(sink.WaitFor("back again"));
}

TEST(LogForwarding, AStalledLogAPIDropsRecordsInsteadOfHoldingUpLogging) {
    LogSink sink;
    // Held before the first record is logged, so the worker's first post to this sink already
    // stalls.
    sink.Hold();
    auto w = SetupForwarding(sink.BaseURL());
    // With a capacity of 1024 this makes 3072 records. While the sink is held, at most 1025 can be
    // taken on, so at least 2047 are dropped.
    const size_t total = 3 * LogForwarder::kQueueCapacity;
    for (size_t i = 0; i < total; ++i) Info("burst", {{"i", static_cast<int64_t>(i)}});
    EXPECT_EQ(w->Writes().size(), total);  // every line was written while the API stalled
    sink.Release();

    // Once the queue drains, new records get through again. Draining posts a full queue one
    // request at a time: seconds natively, up to a minute or more under Wine on a busy machine.
    bool through = false;
    // Logs anew on each turn because the previous record may have been dropped. 1200 waits of 100
    // ms give the queue about two minutes to drain.
    for (int i = 0; i < 1200 && !through; ++i) {
        Info("after-burst");  // dropped while the queue is still full
        through = sink.WaitFor("after-burst", 100ms);
    }
    ASSERT_TRUE(through);
    size_t burst = 0;
    // The opening quote in the marker keeps "after-burst" out of the count. Burst records that
    // were queued have been posted by now, since they stood ahead of the record that got through.
    for (const Posted& p : sink.Posts()) burst += p.body.find("\"burst\"") != std::string::npos;
    EXPECT_GE(burst, 1u);
    // The queue plus the one record being posted when the API stalled.
    EXPECT_LE(burst, LogForwarder::kQueueCapacity + 1);
}

// Covers both forms of the setting: bare hosts, which get https, and a base URL with its own
// scheme and a trailing slash.
TEST(LogForwarding, IngestURL) {
    struct Case {
        std::string host;
        std::string want;
    };
    for (const Case& c : std::vector<Case>{
             {"log-api.newrelic.com", "https://log-api.newrelic.com/log/v1"},
             {"log-api.eu.newrelic.com", "https://log-api.eu.newrelic.com/log/v1"},
             {"http://127.0.0.1:9/", "http://127.0.0.1:9/log/v1"},
         }) {
        SCOPED_TRACE(c.host);
        NewRelicApp app;
        app.licenseKey = "K";
        app.logAPIHost = c.host;
        EXPECT_EQ(IngestURL(app), c.want);
    }
}

// Compares pointers: getting next itself back means that no stage was put in front. The handler's
// methods can be mere stubs because creating the stage calls none of them.
TEST(LogForwarding, NoLicenceKeyNoForwardingStage) {
    class Null : public Handler {
      public:
        bool Enabled(int) const override { return true; }
        cornice::Result<void> Handle(const Context&, const Record&) override { return Ok(); }
        std::shared_ptr<Handler> WithAttrs(std::vector<Attr>) const override { return nullptr; }
        std::shared_ptr<Handler> WithGroup(std::string) const override { return nullptr; }
    };
    auto next = std::make_shared<Null>();
    NewRelicApp app;
    app.appName = "cubbo-daemon";
    EXPECT_EQ(newNewRelicLogMiddleware(next, app), next);
    app.licenseKey = "K";
    EXPECT_NE(newNewRelicLogMiddleware(next, app), next);
}

TEST(LogForwarding, RecordJSON) {
    cubbo::testsupport::ScopedEnv env;
    env.Set("TZ", "UTC0");
    // Makes the C library take up the changed TZ; the expected timestamps end in "Z" and so need
    // UTC.
    tzset();
    Record r;
    // 120000000 ns are 0.12 s, written as ".12" without trailing zeros.
    r.time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 9h + 5min +
             std::chrono::nanoseconds(120000000);
    r.level = -8;
    r.message = "m";
    // "level" and "entity.name" collide with fixed members and replace them, and the second "k"
    // replaces the first. The byte 0xff is not valid UTF-8 and comes out as the replacement
    // character.
    r.attrs = {{"level", "replaced"}, {"k", "first"},           {"k", "second"},
               {"ok", true},          {"entity.name", "other"}, {"a", "\xff"}};
    EXPECT_EQ(ForwardedRecordJSON(r, "app"),
              R"({"a":"\ufffd","entity.name":"other","k":"second","level":"replaced",)"
              R"("message":"m","ok":"true","timestamp":"2026-12-16T09:05:00.12Z"})");
    // Without attributes the record's own level shows: -8 lies 4 below debug (-4), hence
    // "DEBUG-4". The application name is escaped like any other value.
    r.attrs.clear();
    EXPECT_EQ(ForwardedRecordJSON(r, "a<b>"),
              R"({"entity.name":"a\u003cb\u003e","level":"DEBUG-4","message":"m",)"
              R"("timestamp":"2026-12-16T09:05:00.12Z"})");
}

TEST(LogForwarding, ApplicationFromEnvironment) {
    cubbo::testsupport::ScopedEnv env;
    env.Set("NEW_RELIC_LICENSE_KEY", std::nullopt);
    env.Set("NEW_RELIC_APP_NAME", "cubbo-daemon");
    env.Set("NEW_RELIC_LOG_API_HOST", std::nullopt);
    // An application name alone is not enough; the licence key decides whether there is an
    // application.
    EXPECT_EQ(NewRelicAppFromEnvironment(), nullptr);

    env.Set("NEW_RELIC_LICENSE_KEY", "K");
    auto app = NewRelicAppFromEnvironment();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->appName, "cubbo-daemon");
    EXPECT_EQ(app->licenseKey, "K");
    // The host variable is not set here, so this is the default from the struct.
    EXPECT_EQ(app->logAPIHost, "log-api.newrelic.com");

    env.Set("NEW_RELIC_LOG_API_HOST", "log-api.eu.newrelic.com");
    // The environment is read again on each call, so the changed host shows at once.
    EXPECT_EQ(NewRelicAppFromEnvironment()->logAPIHost, "log-api.eu.newrelic.com");
    env.Set("NEW_RELIC_LICENSE_KEY", std::nullopt);
    env.Set("NEW_RELIC_APP_NAME", std::nullopt);
    env.Set("NEW_RELIC_LOG_API_HOST", std::nullopt);
}

}  // namespace
}  // namespace cornice::log
