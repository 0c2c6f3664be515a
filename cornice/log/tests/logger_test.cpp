/*
 * Drives the logger from the outside: a test installs a process-wide logger with SetupLogger, logs
 * through the free functions or a derived logger, and compares what reached the writer. That
 * logger is shared state which outlives a test, so a test that logs installs its own first. Text
 * lines begin with the current time, which is checked by shape and cut off before the rest is
 * compared exactly. The table tests cover level names, time formats and style parsing without a
 * logger, and the last test checks that records from concurrent threads neither mix nor get lost.
 */
#include "cornice/log/logger.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cornice/log/formatting.h"
#include "cornice/log/tests/capture_writer.h"
#include "devserver/testsupport/scoped_env.h"

namespace cornice::log {
namespace {

using contextfill::Context;
using testing::CaptureWriter;

// Sets the time zone for one test and restores the previous one.
class ScopedTimeZone {
  public:
    // tzset makes the C library read TZ again; without it local-time conversions could go on using
    // the previous zone.
    explicit ScopedTimeZone(const char* tz) {
        env_.emplace();
        env_->Set("TZ", tz);
        tzset();
    }
    ~ScopedTimeZone() {
        env_.reset();  // restores TZ, which tzset then reads again
        tzset();
    }

  private:
    // Optional so that the destructor can end it early: a plain member would restore TZ only after
    // the destructor's body, too late for the tzset there.
    std::optional<cubbo::testsupport::ScopedEnv> env_;
};

// Counts from a fixed day, so the expected texts do not depend on when the tests run: UTC(9, 5, 7)
// is 09:05:07 on that day.
std::chrono::system_clock::time_point UTC(int hour, int minute, int second, long nanos = 0) {
    // 2026-12-16 00:00:00 UTC
    auto day = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16};
    return day + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) + std::chrono::nanoseconds(nanos);
}

// The hour runs from 1 to 12 without a leading zero. The trailing space belongs to the match, so
// for "9:05AM INF m" the match is 7 characters long and what follows it starts at "INF".
const std::regex kKitchen("^(1[0-2]|[1-9]):[0-5][0-9](AM|PM) ");

// A logger writing to a fresh capture; returns the capture.
std::shared_ptr<CaptureWriter> SetupCapture(int level = LevelInfo,
                                            LoggerStyle style = LoggerStyleText) {
    // The test and the logger share the writer, so the test can read the captured lines after the
    // calls return.
    auto w = std::make_shared<CaptureWriter>();
    LoggerOptions o;
    o.Level = level;
    o.Style = style;
    o.Writer = w;
    SetupLogger(&o);
    return w;
}

// The line without its leading time.
std::string WithoutTime(const std::string& line) {
    // When nothing matches, the test is marked as failed but goes on; the match length is then 0
    // and the whole line comes back, so the caller's comparison shows it.
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, kKitchen)) << line;
    return line.substr(m.length());
}

// A level is named after the nearest named level at or below it, plus the distance: 7 is WARN (4)
// plus 3, and -1 is DEBUG (-4) plus 3. Below DEBUG there is no lower name, so the distance turns
// negative: -8 gives DEBUG-4. The two extremes check that the subtraction stays within int:
// INT_MIN + 4 is -2147483644 and INT_MAX - 8 is 2147483639.
TEST(LevelNames, NamedLevelsAndDifferences) {
    struct Case {
        int level;
        std::string text;
        std::string name;
    };
    for (const Case& c : std::vector<Case>{
             {-4, "DBG", "DEBUG"},
             {0, "INF", "INFO"},
             {4, "WRN", "WARN"},
             {8, "ERR", "ERROR"},
             {2, "INF+2", "INFO+2"},
             {-8, "DBG-4", "DEBUG-4"},
             {-1, "DBG+3", "DEBUG+3"},
             {7, "WRN+3", "WARN+3"},
             {12, "ERR+4", "ERROR+4"},
             {INT_MIN, "DBG-2147483644", "DEBUG-2147483644"},
             {INT_MAX, "ERR+2147483639", "ERROR+2147483639"},
         }) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(LevelTextName(c.level), c.text);
        EXPECT_EQ(LevelName(c.level), c.name);
    }
}

TEST(TimeFormats, KitchenAndRFC3339InLocalTime) {
    struct Case {
        const char* tz;
        std::chrono::system_clock::time_point t;
        std::string kitchen;
        std::string rfc3339;
    };
    // POSIX zone strings count offsets westwards, so "<+0530>-5:30" is ahead of UTC and 09:05
    // becomes 14:35, while "<-03>3" is behind and 01:00 falls on the previous day at 22:00.
    // Fractions lose their trailing zeros: 500000000 ns gives .5 and 1000 ns gives .000001, and a
    // whole second has no fraction. Midnight and noon are both written with hour 12.
    for (const Case& c : std::vector<Case>{
             {"UTC0", UTC(9, 5, 7), "9:05AM", "2026-12-16T09:05:07Z"},
             {"UTC0", UTC(12, 47, 0, 500000000), "12:47PM", "2026-12-16T12:47:00.5Z"},
             {"UTC0", UTC(0, 0, 0, 123456789), "12:00AM", "2026-12-16T00:00:00.123456789Z"},
             {"UTC0", UTC(23, 59, 59, 1000), "11:59PM", "2026-12-16T23:59:59.000001Z"},
             {"<+0530>-5:30", UTC(9, 5, 0), "2:35PM", "2026-12-16T14:35:00+05:30"},
             {"<-03>3", UTC(1, 0, 0), "10:00PM", "2026-12-15T22:00:00-03:00"},
         }) {
        SCOPED_TRACE(c.rfc3339);
        // Must be alive while both formats run; it ends with each row, so the next one starts from
        // the original zone.
        ScopedTimeZone tz(c.tz);
        EXPECT_EQ(KitchenTime(c.t), c.kitchen);
        EXPECT_EQ(RFC3339Nano(c.t), c.rfc3339);
    }
}

TEST(TextLines, Format) {
    struct Case {
        std::string name;
        int level;
        std::string msg;
        std::vector<Attr> attrs;
        std::string want;  // after the time and its space
    };
    // A value is quoted when it is empty or holds a space, a quote, an equals sign, a control
    // character, a no-break space or invalid UTF-8; a lone backslash or a printable non-ASCII
    // letter leaves it bare. Keys are quoted too when they hold a space. A group is flattened into
    // dotted keys, with each member quoted on its own. The no-break space literal is split because
    // "\xa0b" would be read as one longer hexadecimal escape.
    const std::vector<Case> cases = {
        {"identity error",
         LevelError,
         "idam: could not write http response",
         {Err(cornice::Error("write: broken pipe"))},
         "ERR idam: could not write http response err=\"write: broken pipe\"\n"},
        {"bare values",
         LevelInfo,
         "m",
         {{"k", "v"}, {"path", "a/b\\c"}},
         "INF m k=v path=a/b\\c\n"},
        {"no attributes", LevelWarn, "message stays as it is", {}, "WRN message stays as it is\n"},
        {"empty value", LevelInfo, "m", {{"k", ""}}, "INF m k=\"\"\n"},
        {"space", LevelInfo, "m", {{"k", "two words"}}, "INF m k=\"two words\"\n"},
        {"quote", LevelInfo, "m", {{"k", "say \"hi\""}}, "INF m k=\"say \\\"hi\\\"\"\n"},
        {"equals", LevelInfo, "m", {{"k", "a=b"}}, "INF m k=\"a=b\"\n"},
        {"control", LevelInfo, "m", {{"k", "a\nb\tc\x01"}}, "INF m k=\"a\\nb\\tc\\x01\"\n"},
        {"key quoted", LevelInfo, "m", {{"my key", "v"}}, "INF m \"my key\"=v\n"},
        {"unicode printable", LevelInfo, "m", {{"k", "h\xc3\xa9llo"}}, "INF m k=h\xc3\xa9llo\n"},
        {"no-break space",
         LevelInfo,
         "m",
         {{"k",
           "a\xc2\xa0"
           "b"}},
         "INF m k=\"a\\u00a0b\"\n"},
        {"invalid utf-8", LevelInfo, "m", {{"k", "a\xff"}}, "INF m k=\"a\\xff\"\n"},
        {"numbers and booleans",
         LevelInfo,
         "m",
         {{"n", 42}, {"neg", -7L}, {"ok", true}},
         "INF m n=42 neg=-7 ok=true\n"},
        {"group",
         LevelInfo,
         "m",
         {Group("req", {{"id", 3}, {"path", "/a b"}}), {"after", "x"}},
         "INF m req.id=3 req.path=\"/a b\" after=x\n"},
        {"level between names", 2, "m", {}, "INF+2 m\n"},
        {"level below debug", -8, "m", {}, "DBG-4 m\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Far below the lowest level in the table (-8), so that no row is filtered out.
        auto w = SetupCapture(-100);
        Log(Context::Background(), c.level, c.msg, c.attrs);
        auto writes = w->Writes();
        // Ends the test here when nothing was written, since the next line would index an empty
        // vector.
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(WithoutTime(writes[0]), c.want);
    }
}

TEST(TextLines, TraceIdentifierFromContext) {
    struct Case {
        std::string name;
        Context ctx;
        std::string want;
    };
    const Context bg = Context::Background();
    // The identifier follows the record's own attributes and the usual quoting rules. An empty
    // string still counts as an identifier and is written as "", whereas a number stored under the
    // same key is ignored just like a missing one.
    const std::vector<Case> cases = {
        {"identifier", contextfill::WithTraceID(bg, "abc"), "INF m k=v traceID=abc\n"},
        {"empty identifier", contextfill::WithTraceID(bg, ""), "INF m k=v traceID=\"\"\n"},
        {"identifier with space", contextfill::WithTraceID(bg, "a b"),
         "INF m k=v traceID=\"a b\"\n"},
        {"number under the key",
         bg.WithValue(std::string(contextfill::kTraceIDKey), std::any(12345)), "INF m k=v\n"},
        {"no identifier", bg, "INF m k=v\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = SetupCapture();
        Info(c.ctx, "m", {{"k", "v"}});
        auto writes = w->Writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(WithoutTime(writes[0]), c.want);
    }
}

TEST(TextLines, RecordsBelowTheLevelWriteNothing) {
    auto w = SetupCapture();  // level info, as after start-up
    Debug("valid access_token recycled");
    // The threshold is inclusive: with the level at 0, a record at -1 is dropped and one at 0
    // would pass.
    Log(Context::Background(), -1, "just below info");
    EXPECT_TRUE(w->Writes().empty());

    Error("idam: could not startup local http server", {Err(cornice::Error("bind: in use"))});
    auto writes = w->Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(WithoutTime(writes[0]),
              "ERR idam: could not startup local http server err=\"bind: in use\"\n");

    // Replaces the logger, so later records go to this capture and no longer to the first one.
    auto warnOnly = SetupCapture(LevelWarn);
    Info("dropped");
    Warn("kept");
    ASSERT_EQ(warnOnly->Writes().size(), 1u);
    EXPECT_EQ(WithoutTime(warnOnly->Writes()[0]), "WRN kept\n");
}

TEST(TextLines, DerivedLoggersPutTheirAttributesFirst) {
    auto w = SetupCapture();
    // The order matters: component is added before the group opens and keeps its plain key, while
    // whatever comes later gets the prefix "pass.", including the trace identifier, which is
    // appended only when the record is handled.
    auto derived = CurrentLogger()->With({{"component", "watcher"}})->WithGroup("pass");
    derived->Log(contextfill::WithTraceID(Context::Background(), "t1"), LevelInfo, "m", {{"n", 1}});
    auto writes = w->Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(WithoutTime(writes[0]), "INF m component=watcher pass.n=1 pass.traceID=t1\n");
}

TEST(JSONLines, MembersInOrder) {
    auto w = SetupCapture(LevelDebug, LoggerStyleJSON);
    Log(contextfill::WithTraceID(Context::Background(), "abc"), 2, "hello <world>",
        {{"s", "a \"b\""},
         {"n", 42},
         {"ok", false},
         Err(cornice::Error("e")),
         Group("g", {{"x", 1}})});
    auto writes = w->Writes();
    ASSERT_EQ(writes.size(), 1u);
    const std::string& line = writes[0];
    ASSERT_EQ(line.back(), '\n');
    // Together with the check above, this shows that the only newline is the one ending the line,
    // so a reader can split the output by lines.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

    // ordered_json keeps members as they appear in the text; the plain json type sorts its keys
    // and would hide a wrong order.
    auto j = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "s", "n", "ok", "err", "g",
                                              "traceID"}));
    // The optional fraction has one to nine digits and must end in 1 to 9, so trailing zeros fail.
    EXPECT_TRUE(std::regex_match(
        j["time"].get<std::string>(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))")))
        << j["time"];
    EXPECT_EQ(j["level"], "INFO+2");
    EXPECT_EQ(j["msg"], "hello <world>");
    EXPECT_EQ(j["s"], "a \"b\"");
    EXPECT_EQ(j["n"], 42);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["err"], "e");
    EXPECT_EQ(j["g"]["x"], 1);
    EXPECT_EQ(j["traceID"], "abc");
}

TEST(JSONLines, DerivedGroupsNest) {
    auto w = SetupCapture(LevelInfo, LoggerStyleJSON);
    // In JSON an open group becomes a nested object instead of a key prefix: b ends up inside g,
    // while a, added earlier, stays at the top.
    CurrentLogger()
        ->With({{"a", 1}})
        ->WithGroup("g")
        ->Log(Context::Background(), LevelWarn, "m", {{"b", 2}});
    // at(0) throws when nothing was written, which fails the test instead of reading past the end.
    auto j = nlohmann::json::parse(w->Writes().at(0));
    EXPECT_EQ(j["level"], "WARN");
    EXPECT_EQ(j["a"], 1);
    EXPECT_EQ(j["g"]["b"], 2);
}

TEST(LoggerStyles, AnyStyleButJSONGivesText) {
    for (int style : {0, 2, -1, 7}) {
        SCOPED_TRACE(style);
        auto w = SetupCapture(LevelInfo, static_cast<LoggerStyle>(style));
        Info("m", {{"k", "v"}});
        EXPECT_EQ(WithoutTime(w->Writes().at(0)), "INF m k=v\n");
    }
}

TEST(LoggerStyles, UnmarshalText) {
    struct Case {
        std::string text;
        bool ok;
        int want;
    };
    // Names match in any letter case. A number is accepted even without a named style, as with 2,
    // but the whole text must be the number, so "1x" fails. The last column is not looked at in
    // rows that fail.
    for (const Case& c : std::vector<Case>{{"text", true, 0},
                                           {"JSON", true, 1},
                                           {"Json", true, 1},
                                           {"1", true, 1},
                                           {"2", true, 2},
                                           {"", false, 0},
                                           {"yaml", false, 0},
                                           {"1x", false, 0}}) {
        SCOPED_TRACE(c.text);
        // A value that no row produces, so that an untouched style can be told from one set to 0.
        LoggerStyle style = static_cast<LoggerStyle>(-5);
        cornice::Result<void> r = UnmarshalText(style, c.text);
        EXPECT_EQ(r.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(style, c.want);
        } else {
            EXPECT_EQ(style, -5);  // left unchanged
        }
    }
}

TEST(SetupLogger, EmptyWriterBecomesStandardOutput) {
    LoggerOptions o;
    o.Level = LevelWarn;
    o.Style = LoggerStyleJSON;
    SetupLogger(&o);
    // SetupLogger writes the default back into the caller's options. The comparison is by pointer
    // and relies on Stdout returning the same object on every call.
    EXPECT_EQ(o.Writer, Stdout());
    LoggerOptions current = CurrentLoggerOptions();
    EXPECT_EQ(current.Writer, Stdout());
    EXPECT_EQ(current.Level, LevelWarn);
    EXPECT_EQ(current.Style, LoggerStyleJSON);
    EXPECT_EQ(current.NewRelicApp, nullptr);

    // Without options the defaults apply afresh: nothing of the JSON style or the warning level
    // set above carries over.
    SetupLogger();
    current = CurrentLoggerOptions();
    EXPECT_EQ(current.Writer, Stdout());
    EXPECT_EQ(current.Level, LevelInfo);
    EXPECT_EQ(current.Style, LoggerStyleText);
}

TEST(SetupLogger, FailedWritesAreDropped) {
    class FailingWriter : public Writer {
      public:
        cornice::Result<void> Write(std::string_view) override {
            ++calls;
            return cornice::Error("disk full");
        }
        int calls = 0;
    };
    auto w = std::make_shared<FailingWriter>();
    LoggerOptions o;
    o.Writer = w;
    SetupLogger(&o);
    Error("first");
    Error("second");
    // Exactly two: a failed write is not tried again, and it does not stop the next record from
    // reaching the writer.
    EXPECT_EQ(w->calls, 2);
}

// Appends byte by byte to one string without a lock of its own: only the logger's lock keeps
// lines from different threads apart.
class ByteByByteWriter : public Writer {
  public:
    cornice::Result<void> Write(std::string_view bytes) override {
        for (char c : bytes) {
            out.push_back(c);
            // Invites a switch to another thread in the middle of a line, so that a missing lock
            // shows up as mixed text.
            if (c == ' ') std::this_thread::yield();
        }
        return cornice::Ok();
    }
    std::string out;
};

TEST(Concurrency, LinesFromManyThreadsStayWhole) {
    auto w = std::make_shared<ByteByByteWriter>();
    LoggerOptions o;
    o.Writer = w;
    SetupLogger(&o);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Info("line from a thread",
                     {{"thread", t}, {"i", i}, {"pad", std::string(64, 'p')}});
            }
        });
    }
    // Replacing the logger while others log: each record uses the old or the new one whole.
    for (int i = 0; i < 20; ++i) SetupLogger(&o);
    // The writer's string has no lock, so it may be read only once all logging threads have
    // finished.
    for (auto& th : threads) th.join();

    // The hour and AM or PM take groups 1 and 2, so the thread is group 3 and the line number
    // group 4. One digit is enough for threads 0 to 7.
    const std::regex lineRe(
        "(1[0-2]|[1-9]):[0-5][0-9](AM|PM) INF line from a thread thread=(\\d) "
        "i=(\\d+) pad=p{64}");
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
    size_t start = 0;
    int lines = 0;
    while (start < w->out.size()) {
        size_t end = w->out.find('\n', start);
        // Also keeps the loop finite: without a final newline, end would be npos and end + 1 would
        // wrap round to 0.
        ASSERT_NE(end, std::string::npos);
        std::string line = w->out.substr(start, end - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, lineRe)) << line;
        seen[std::stoi(m[3])][std::stoi(m[4])] = true;
        ++lines;
        start = end + 1;
    }
    // With 8 * 200 = 1600 lines in total and each thread's 200 numbers seen below, no line can be
    // missing or doubled.
    EXPECT_EQ(lines, kThreads * kLines);
    for (const auto& perThread : seen) {
        EXPECT_EQ(std::count(perThread.begin(), perThread.end(), true), kLines);
    }
}

}  // namespace
}  // namespace cornice::log
