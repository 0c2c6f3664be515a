#pragma once

// The application/x-www-form-urlencoded encoding of token requests, token answers and the
// authorisation URL: space as "+", every byte other than letters, digits, "-", "_", "." and
// "~" as "%" and two upper-case hexadecimal digits; pairs joined by "&", keys sorted.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cornice/core/result.h"

namespace cornice::idam {

// Form values by key (kept sorted); a key may carry several values, sent in their order.
using FormValues = std::map<std::string, std::vector<std::string>>;

// One value or key in the form encoding.
std::string QueryEscape(std::string_view s);

// Undoes QueryEscape ("+" is a space). Fails on a "%" not followed by two hexadecimal digits
// with the text: invalid URL escape at byte N (the text itself is never quoted: it may hold a
// credential).
Result<std::string> QueryUnescape(std::string_view s);

// "k1=v1&k2=v2" with keys sorted; empty for no values.
std::string EncodeForm(const FormValues& values);

// Parses "k1=v1&k2=v2". A pair without "=" has the empty value; empty pairs are skipped. A ";"
// in a pair, or a bad escape, fails the whole parse with the first such error (the other pairs
// are still read into the partial result the error leaves no access to).
Result<FormValues> ParseForm(std::string_view body);

// The first value of key, or the empty string.
std::string FirstValue(const FormValues& values, const std::string& key);

}  // namespace cornice::idam
