/*
 * Checks the conversions between `Time` and RFC 3339 text, plus local offsets, addition and
 * comparison. Most cases are tables run in a loop, with `SCOPED_TRACE` naming the failing row. A
 * `Time` is written in braces as Unix seconds, nanoseconds and offset in seconds. The offset
 * changes the wall clock in the text but not the instant, so many rows share one instant and
 * differ only in the other two fields.
 */
#include "cornice/idam/time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "devserver/testsupport/scoped_env.h"

namespace cornice::idam {
namespace {

constexpr std::int64_t k20230921T120507Z = 1695297907;

TEST(Time, DefaultIsTheZeroPointInTime) {
    Time zero;
    EXPECT_TRUE(zero.IsZero());
    auto text = FormatRFC3339Nano(zero);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "0001-01-01T00:00:00Z");
    auto back = ParseRFC3339("0001-01-01T00:00:00Z");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->IsZero());
    EXPECT_FALSE(Time::UTC(0).IsZero());
}

TEST(Time, FormatsWithOffsetAndTrimmedFraction) {
    struct Case {
        Time time;
        std::string want;
    };
    // The offset is added to the UTC clock before printing: -12600 seconds is three and a half
    // hours west, so 12:05:07 becomes 08:35:07. The fraction loses its trailing zeros, so
    // 500000000 nanoseconds prints as .5, while a single nanosecond needs all nine digits.
    const std::vector<Case> cases = {
        {{k20230921T120507Z, 123456700, 7200}, "2023-09-21T14:05:07.1234567+02:00"},
        {{k20230921T120507Z, 0, 0}, "2023-09-21T12:05:07Z"},
        {{k20230921T120507Z, 500000000, 0}, "2023-09-21T12:05:07.5Z"},
        {{k20230921T120507Z, 1, 0}, "2023-09-21T12:05:07.000000001Z"},
        {{k20230921T120507Z, 999999999, -12600}, "2023-09-21T08:35:07.999999999-03:30"},
        // An offset with seconds is cut to whole minutes, the wall clock with it.
        {{k20230921T120507Z, 0, 3600 + 59}, "2023-09-21T13:05:07+01:00"},
        // Year 0 is still writable; the date is the one of the local offset.
        {{Time::kZeroUnixSeconds - 86400 * 366, 0, 0}, "0000-01-01T00:00:00Z"},
        {{253402297200, 0, 3540}, "9999-12-31T23:59:00+00:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        auto text = FormatRFC3339Nano(c.time);
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, c.want);
    }
}

TEST(Time, YearOutsideZeroTo9999CannotBeWritten) {
    // The first row is one day earlier than the year 0 row above, because year 0 is a leap year of
    // 366 days. 253402297200 is 23:00:00 UTC on the last day of 9999, so an offset of 3540 still
    // fits and 3600 does not. The halved limits leave room to add an offset without overflow.
    const std::vector<Time> cases = {
        {Time::kZeroUnixSeconds - 86400 * 367, 0, 0},  // year -1
        {253402297200, 0, 3600},                       // 10000-01-01T00:00:00+01:00
        {253402297200 + 3600, 0, 0},                   // 10000-01-01T00:00:00Z
        {INT64_MIN / 2, 0, 0},
        {INT64_MAX / 2, 0, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.unixSeconds);
        auto text = FormatRFC3339Nano(t);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message(), "time: year outside of range [0,9999]");
    }
}

TEST(Time, ParsesAnyRFC3339DateTime) {
    struct Case {
        std::string text;
        Time want;
    };
    const std::vector<Case> cases = {
        {"2023-09-21T14:05:07.1234567+02:00", {k20230921T120507Z, 123456700, 7200}},
        {"2023-09-21T12:05:07Z", {k20230921T120507Z, 0, 0}},
        {"2023-09-21t12:05:07z", {k20230921T120507Z, 0, 0}},
        {"2023-09-21T12:05:07+00:00", {k20230921T120507Z, 0, 0}},
        {"2023-09-21T08:35:07.5-03:30", {k20230921T120507Z, 500000000, -12600}},
        // Digits past the ninth are dropped.
        {"2023-09-21T12:05:07.1234567891Z", {k20230921T120507Z, 123456789, 0}},
        // A leap second counts as the next second.
        {"2016-12-31T23:59:60Z", {1483228800, 0, 0}},
        {"2024-02-29T00:00:00Z", {1709164800, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = ParseRFC3339(c.text);
        ASSERT_TRUE(t) << t.error().message();
        // Equality includes the offset, so a parser that found the right instant but dropped
        // +02:00 would fail here.
        EXPECT_EQ(*t, c.want);
    }
}

TEST(Time, RejectsWhatIsNotRFC3339) {
    for (const char* text :
         {"", "yesterday", "2023-09-21", "2023-09-21T12:05:07", "2023-09-21 12:05:07Z",
          "2023-09-21T12:05Z", "2023-09-21T12:05:07.Z", "2023-13-01T00:00:00Z",
          "2023-02-29T00:00:00Z", "2023-09-31T00:00:00Z", "2023-09-21T24:00:00Z",
          "2023-09-21T12:60:00Z", "2023-09-21T12:05:61Z", "2023-09-21T12:05:07+0200",
          "2023-09-21T12:05:07+24:00", "2023-09-21T12:05:07Z ", "+2023-09-21T12:05:07Z",
          "23-09-21T12:05:07Z"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseRFC3339(text));
    }
}

TEST(Time, LocalUsesTheOffsetInForceAtTheInstant) {
    auto env = std::make_unique<cubbo::testsupport::ScopedEnv>();
    // POSIX writes the offset in `TZ` as what must be added to local time to get UTC, so -5:30
    // means east of Greenwich: 5 * 3600 + 30 * 60 = 19800.
    env->Set("TZ", "<+0530>-5:30");
    tzset();
    Time t = Time::Local(k20230921T120507Z, 42);
    EXPECT_EQ(t.offsetSeconds, 19800);
    auto text = FormatRFC3339Nano(t);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "2023-09-21T17:35:07.000000042+05:30");
    env.reset();
    // The C library keeps the zone it last read, so `tzset` has to run again once the override is
    // gone, or later tests in this process would go on with +05:30.
    tzset();
}

TEST(Time, AddAndCompare) {
    Time t{100, 900000000, 3600};
    Time later = t.Add(std::chrono::milliseconds(200));
    EXPECT_EQ(later, (Time{101, 100000000, 3600}));
    // Borrowing across a second: 900000000 - 900000001 is -1, which must become second 99 with
    // 999999999 nanoseconds, not a negative fraction.
    EXPECT_EQ(t.Add(std::chrono::nanoseconds(-900000001)), (Time{99, 999999999, 3600}));
    EXPECT_EQ(t.Add(std::chrono::seconds(-10)), (Time{90, 900000000, 3600}));
    EXPECT_TRUE(t.Before(later));
    EXPECT_TRUE(later.After(t));
    EXPECT_TRUE(t.Equal(Time{100, 900000000, 0}));
    // `Equal` compares the instant alone, while `==` also tells apart two offsets for the same
    // instant.
    EXPECT_FALSE(t == (Time{100, 900000000, 0}));
}

}  // namespace
}  // namespace cornice::idam
