/*
 * Builds `Time` values from the system clock, does arithmetic on them, and converts them to and
 * from RFC 3339 text. A `Time` keeps Unix seconds and nanoseconds for the instant, and an offset
 * that matters only for display. Formatting adds the offset and splits the result into a day
 * number and a second of the day; parsing does the reverse and subtracts it. The parsing helpers
 * share one position that moves forward only on success, and that position is what a parse error
 * reports.
 */
#include "cornice/idam/time.h"

#include <chrono>
#include <ctime>

#include "cornice/platform/local_time.h"

namespace cornice::idam {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1000000000;

// Rounds down where plain division rounds towards zero. One second before 1970 must fall on day
// -1, but -1 / 86400 is 0; the correction applies only when there is a remainder and the signs
// differ.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Offset from UTC of the local time zone at the instant; 0 when the system cannot tell.
std::int32_t LocalOffsetAt(std::int64_t unixSeconds) {
    auto local = platform::LocalTimeAt(static_cast<std::time_t>(unixSeconds));
    return local ? static_cast<std::int32_t>(local->utcOffsetSeconds) : 0;
}

// The width is a minimum: 7 with width 2 gives "07", and a longer number is not cut. The value
// must not be negative, because the zeros would be put before its minus sign.
void AppendDigits(std::string& out, std::int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
    out += digits;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly n digits at pos.
bool ReadDigits(std::string_view s, std::size_t& pos, int n, int& value) {
    if (pos + n > s.size()) return false;
    value = 0;
    for (int i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (!IsDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return true;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

Time Time::NowUTC() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // Rounding down keeps the nanoseconds between 0 and 999999999 even for a clock set before
    // 1970: -1 ns becomes second -1 plus 999999999.
    std::int64_t sec = FloorDiv(ns, kNanosPerSecond);
    return UTC(sec, static_cast<std::int32_t>(ns - sec * kNanosPerSecond));
}

Time Time::Now() {
    Time t = NowUTC();
    return Local(t.unixSeconds, t.nanos);
}

Time Time::Local(std::int64_t unixSeconds, std::int32_t nanos) {
    return Time{unixSeconds, nanos, LocalOffsetAt(unixSeconds)};
}

Time Time::UTC(std::int64_t unixSeconds, std::int32_t nanos) {
    return Time{unixSeconds, nanos, 0};
}

Time Time::Add(std::chrono::nanoseconds d) const {
    // Whole seconds are split off first, so the sum of nanoseconds stays small. The remainder has
    // the sign of `d`: adding -1.5 s to 0.2 s gives -1 second and -300000000 ns, which the floor
    // step turns into second -2 with 700000000 ns.
    std::int64_t total = static_cast<std::int64_t>(nanos) + d.count() % kNanosPerSecond;
    std::int64_t sec = unixSeconds + d.count() / kNanosPerSecond + FloorDiv(total, kNanosPerSecond);
    total -= FloorDiv(total, kNanosPerSecond) * kNanosPerSecond;
    return Time{sec, static_cast<std::int32_t>(total), offsetSeconds};
}

Result<std::string> FormatRFC3339Nano(const Time& t) {
    // RFC 3339 has no seconds in an offset: the wall clock is computed with the offset cut to
    // whole minutes, so that the text still names the same instant.
    const std::int64_t offset = t.offsetSeconds / 60 * 60;
    std::int64_t wall = t.unixSeconds + offset;
    // A wall clock of -1 gives day -1 and second 86399, that is 23:59:59 on 1969-12-31. The second
    // of the day is therefore never negative.
    std::int64_t days = FloorDiv(wall, kSecondsPerDay);
    std::int64_t secondOfDay = wall - days * kSecondsPerDay;
    // Far outside the years that can be written; also keeps the day count in range below.
    if (days < -800000 || days > 3000000) {
        return Error("time: year outside of range [0,9999]");
    }
    // The coarse bounds above reach to roughly years -220 and 10183, which both the cast to int
    // and the chrono year type can hold. The exact limit is the year check that follows.
    std::chrono::year_month_day ymd{
        std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
    int year = static_cast<int>(ymd.year());
    if (year < 0 || year > 9999) return Error("time: year outside of range [0,9999]");

    std::string out;
    // 35 is the longest result: 19 characters of date and time, 10 of fraction and 6 of offset.
    out.reserve(35);
    AppendDigits(out, year, 4);
    out += '-';
    AppendDigits(out, static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    AppendDigits(out, static_cast<unsigned>(ymd.day()), 2);
    out += 'T';
    AppendDigits(out, secondOfDay / 3600, 2);
    out += ':';
    AppendDigits(out, secondOfDay / 60 % 60, 2);
    out += ':';
    AppendDigits(out, secondOfDay % 60, 2);
    if (t.nanos != 0) {
        // Padding to nine digits comes before trimming, since the leading zeros carry the value: 1
        // ns stays 000000001, while 123456700 shortens to 1234567.
        std::string fraction;
        AppendDigits(fraction, t.nanos, 9);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        out += '.';
        out += fraction;
    }
    if (offset == 0) {
        out += 'Z';
    } else {
        // The sign is written first and then dropped, because dividing -210 directly would give -3
        // and -30, with a second minus sign in the minutes.
        std::int64_t minutes = offset / 60;
        out += minutes < 0 ? '-' : '+';
        if (minutes < 0) minutes = -minutes;
        AppendDigits(out, minutes / 60, 2);
        out += ':';
        AppendDigits(out, minutes % 60, 2);
    }
    return out;
}

// Checks the shape of the whole text first and the calendar ranges last. By then `pos` is at the
// end, so a range error on the date or time of day reports the length of the text as its byte.
Result<Time> ParseRFC3339(std::string_view text) {
    std::size_t pos = 0;
    // The position only, not the text: it comes from files that hold credentials.
    auto fail = [&](std::string_view why) {
        return Error("parsing time: " + std::string(why) + " at byte " + std::to_string(pos));
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') ||
        !ReadDigits(text, pos, 2, month) || !Expect(text, pos, '-') ||
        !ReadDigits(text, pos, 2, day)) {
        return fail("not an RFC 3339 date");
    }
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) {
        return fail("missing \"T\" between date and time");
    }
    ++pos;
    if (!ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
        !ReadDigits(text, pos, 2, minute) || !Expect(text, pos, ':') ||
        !ReadDigits(text, pos, 2, second)) {
        return fail("not an RFC 3339 time of day");
    }
    std::int32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        // The first digit counts 100000000 ns and each next one a tenth of that, so ".5" gives
        // 500000000. After nine digits the scale reaches 0, and further digits are consumed but
        // add nothing, which cuts the value without rounding.
        std::int64_t scale = 100000000;
        while (pos < text.size() && IsDigit(text[pos])) {
            nanos += static_cast<std::int32_t>((text[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == start) return fail("empty fraction of a second");
    }
    int offset = 0;
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        // The sign is kept apart from the hours because "-00:30" has zero hours, which could not
        // carry it. The result there is -1800.
        int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!ReadDigits(text, pos, 2, oh) || !Expect(text, pos, ':') ||
            !ReadDigits(text, pos, 2, om)) {
            return fail("bad offset from UTC");
        }
        if (oh > 23 || om > 59) return fail("offset from UTC out of range");
        offset = sign * (oh * 3600 + om * 60);
    } else {
        return fail("missing offset from UTC");
    }
    if (pos != text.size()) return fail("extra text after the date-time");

    std::chrono::year_month_day ymd{std::chrono::year{year},
                                    std::chrono::month{static_cast<unsigned>(month)},
                                    std::chrono::day{static_cast<unsigned>(day)}};
    // Also catches days that a given month lacks, such as 29 February in 2023. It must come before
    // the conversion to a day count, which needs a real date.
    if (!ymd.ok()) return fail("day out of range");
    // A leap second (60) is allowed by RFC 3339; it is counted as the next second.
    if (hour > 23 || minute > 59 || second > 60) return fail("time of day out of range");

    std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
    // Subtracting the offset turns wall clock into UTC: 14:05:07+02:00 becomes 12:05:07. Second 60
    // needs no special case, as 23:59:60 sums to 86400, the first second of the next day.
    std::int64_t unix = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
    return Time{unix, nanos, offset};
}

}  // namespace cornice::idam
