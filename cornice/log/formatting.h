#pragma once

// How times and strings are spelled in text lines, JSON lines and forwarded records.

#include <chrono>
#include <string>
#include <string_view>

namespace cornice::log {

// Local time as hours on a 12-hour clock without a leading zero, minutes and AM/PM: "9:05AM".
std::string KitchenTime(std::chrono::system_clock::time_point t);

// Local time in RFC 3339 with a fraction of up to nine digits, trailing zeros dropped:
// "2026-12-16T09:05:07.5+01:00", "Z" for a zero offset.
std::string RFC3339Nano(std::chrono::system_clock::time_point t);

// Appends s bare, or in double quotes with backslash escapes when it is empty or holds white
// space, a double quote, an equals sign or a character that cannot be printed.
void AppendTextString(std::string& out, std::string_view s);

// Appends s as a JSON string. Invalid UTF-8 becomes U+FFFD; with escapeHTML, "<", ">" and "&"
// are written as \u003c, \u003e and \u0026.
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML);

}  // namespace cornice::log
