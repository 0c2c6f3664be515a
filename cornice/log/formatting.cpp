/*
 * Spells times and strings for log output. Both time formatters split the time point into local
 * calendar fields and nanoseconds through one helper, then print the parts they need. The string
 * functions append to the caller's buffer and leave the escaping itself to the core quoting
 * functions.
 */
#include "cornice/log/formatting.h"

#include <ctime>

#include "cornice/core/quoting.h"
#include "cornice/core/utf8.h"
#include "cornice/platform/local_time.h"

namespace cornice::log {

namespace {

// Whether a text value needs quotes: empty, or holding white space, a double quote, an equals
// sign, invalid UTF-8 or a character that cannot be printed.
bool NeedsQuoting(std::string_view s) {
    // Quoted so that an empty value shows as "" and not as nothing after the equals sign.
    if (s.empty()) return true;
    for (size_t i = 0; i < s.size();) {
        size_t size = 0;
        const char32_t r = DecodeRune(s, i, size);
        if (r == kInvalidRune || r == ' ' || r == '"' || r == '=' || !IsPrintableRune(r)) {
            return true;
        }
        // Steps by the whole decoded character, so the later bytes of a multi-byte one are not
        // examined on their own.
        i += size;
    }
    return false;
}

platform::LocalTime LocalTime(std::chrono::system_clock::time_point t, long& nanos) {
    auto since = t.time_since_epoch();
    // Rounds down so that nanos is never negative: 0.25 s before the epoch gives -1 s and
    // 750,000,000 ns, where truncation would give 0 s and -250,000,000 ns.
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    nanos = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    // A failed look-up yields default fields, so the formatters need no error path.
    return platform::LocalTimeAt(static_cast<std::time_t>(secs.count()))
        .value_or(platform::LocalTime{});
}

}  // namespace

std::string KitchenTime(std::chrono::system_clock::time_point t) {
    long nanos = 0;
    std::tm tm = LocalTime(t, nanos).fields;
    // Hours 0 and 12 both leave 0 here and are shown as 12: 0 is 12AM, 12 is 12PM, 13 is 1PM.
    int hour = tm.tm_hour % 12;
    if (hour == 0) hour = 12;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d:%02d%s", hour, tm.tm_min, tm.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

std::string RFC3339Nano(std::chrono::system_clock::time_point t) {
    long nanos = 0;
    platform::LocalTime local = LocalTime(t, nanos);
    const std::tm& tm = local.fields;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    // Padding to nine digits keeps the place value: 7,000,000 ns becomes ".007000000", then
    // ".007". As nanos is not zero, the trimming stops at a digit before it reaches the point.
    if (nanos != 0) {
        std::snprintf(buf, sizeof buf, ".%09ld", nanos);
        std::string frac = buf;
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    long offset = local.utcOffsetSeconds;
    if (offset == 0) return out + "Z";
    // The sign is taken first so that the divisions work on a positive number: -12600 gives
    // "-03:30".
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
    return out + buf;
}

void AppendTextString(std::string& out, std::string_view s) {
    if (NeedsQuoting(s)) {
        cornice::AppendQuoted(out, s);
    } else {
        out.append(s);
    }
}

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
    // Log records spell backspace and form feed as \u0008 and \u000c.
    cornice::AppendJSONString(out, s,
                              {.escapeHTML = escapeHTML, .namedBackspaceAndFormFeed = false});
}

}  // namespace cornice::log
