#pragma once

// The local time zone: calendar fields and offset from UTC at an instant.

#include <ctime>
#include <optional>

namespace cornice::platform {

struct LocalTime {
    std::tm fields{};        // the local calendar time
    long utcOffsetSeconds = 0;  // east of UTC, daylight saving included
};

// The local time at t; no value when the system cannot convert it (out of its range).
std::optional<LocalTime> LocalTimeAt(std::time_t t);

}  // namespace cornice::platform
