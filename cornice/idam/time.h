#pragma once

// A point in time as the identity library keeps it: an instant with nanoseconds, together with
// the offset from UTC of the zone in which it was computed, so that it can be written back in
// RFC 3339 form exactly as it was read or computed ("2023-09-21T14:05:07.1234567+02:00").
//
// The default value is the zero point in time, 0001-01-01T00:00:00Z, which the token record
// uses for "never expires".

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cornice/core/result.h"

namespace cornice::idam {

struct Time {
    // 0001-01-01T00:00:00Z in seconds since the Unix epoch.
    static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

    std::int64_t unixSeconds = kZeroUnixSeconds;  // seconds since 1970-01-01T00:00:00Z
    std::int32_t nanos = 0;                       // 0 to 999,999,999
    std::int32_t offsetSeconds = 0;               // east of UTC; 0 is written as "Z"

    // The current time in the local time zone.
    static Time Now();
    // The current time in UTC (no time-zone look-up: for comparisons).
    static Time NowUTC();
    // The instant in the local time zone (the offset in force at that instant).
    static Time Local(std::int64_t unixSeconds, std::int32_t nanos = 0);
    // The instant in UTC.
    static Time UTC(std::int64_t unixSeconds, std::int32_t nanos = 0);

    // True for the zero instant, whatever the offset.
    bool IsZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
    // Comparisons of instants; the offset plays no part.
    bool Equal(const Time& other) const {
        return unixSeconds == other.unixSeconds && nanos == other.nanos;
    }
    bool Before(const Time& other) const {
        return unixSeconds < other.unixSeconds ||
               (unixSeconds == other.unixSeconds && nanos < other.nanos);
    }
    bool After(const Time& other) const { return other.Before(*this); }

    // The same offset, the instant moved by d (may be negative).
    Time Add(std::chrono::nanoseconds d) const;

    // Same instant and same offset (use Equal to compare instants only).
    friend bool operator==(const Time&, const Time&) = default;
};

// RFC 3339 with a fraction of up to nine digits, trailing zeros dropped (and the point with
// them when the fraction is zero), "Z" for offset 0 and +hh:mm / -hh:mm otherwise. A year
// outside 0 to 9999 cannot be written and fails.
Result<std::string> FormatRFC3339Nano(const Time& t);

// Any RFC 3339 date-time: "T" or "t", an optional fraction of any length (digits past the
// ninth are dropped), "Z", "z" or a numeric offset. The offset is kept.
Result<Time> ParseRFC3339(std::string_view text);

}  // namespace cornice::idam
