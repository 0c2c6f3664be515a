/*
 * Asks a token endpoint for tokens and turns its answer into an OAuthToken or an error. Exchange
 * and Refresh build the form parameters and hand them to RetrieveToken, which settles how the
 * client credentials travel; NewTokenRequest builds the request, and DoTokenRoundTrip sends it,
 * reads the form or JSON answer and computes the expiry. When the style is to be detected,
 * RetrieveToken may send two requests, and the style that worked is kept per token URL in the
 * config's mutex-guarded AuthStyleCache. Failure statuses, error answers and a missing refresh
 * token carry kTokenRefusedTag.
 */
#include "cornice/idam/oauth2.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "cornice/core/base64.h"
#include "cornice/core/json_error.h"
#include "cornice/core/quoting.h"

namespace cornice::idam {

namespace {

using nlohmann::json;

std::string ToLowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ToLowerASCII(a) == ToLowerASCII(b);
}

// The media type of a Content-Type value: before any parameter, trimmed, lower case.
std::string MediaType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return ToLowerASCII(type);
}

// A decimal integer with an optional sign, as a form answer gives "expires_in"; anything else
// (including a value outside 64 bits) counts as 0. Cut to the same bounds as a JSON answer's,
// so that the expiry stays a point in time that can be computed and written.
std::int64_t ParseFormSeconds(std::string_view s) {
    // from_chars takes a leading "-" but not a "+", so the plus is removed by hand.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Requiring end to reach the last byte turns "3600s" into 0 rather than 3600.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
    return std::clamp<std::int64_t>(value, -kMaxExpiresIn - 1, kMaxExpiresIn);
}

// "expires_in" of a JSON answer: a number or a string holding a number, which must be an
// integer; values above 2147483647 are cut to it.
Result<std::int32_t> ParseJSONSeconds(const json& value) {
    std::int64_t seconds = 0;
    if (value.is_null()) {
        return 0;
    } else if (value.is_number_unsigned() || value.is_number_integer()) {
        // The library stores parsed non-negative integers as unsigned, so a value such as
        // 9223372036854775808 must be caught here, before the conversion to a signed type.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Error("expires_in: value out of range: " + value.dump());
        }
        seconds = value.get<std::int64_t>();
    } else if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        // A JSON number literal that is an integer: -?(0|[1-9][0-9]*).
        std::string_view digits = s;
        if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
        // Leading zeros are refused: "0" and "3600" pass, "007" does not. A lone "-" leaves no
        // digits and fails too.
        bool valid = !digits.empty() && (digits == "0" || digits.front() != '0');
        for (char c : digits) valid = valid && c >= '0' && c <= '9';
        if (!valid) return Error("expires_in: not an integer: " + cornice::Quoted(s));
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), seconds);
        if (ec != std::errc() || end != s.data() + s.size()) {
            return Error("expires_in: value out of range: " + cornice::Quoted(s));
        }
    } else {
        // A number with a fraction or exponent, such as 3600.0, also lands here, since the library
        // holds it as floating point.
        return Error("expires_in: cannot read " + std::string(value.type_name()) +
                     " as a number of seconds");
    }
    // 3000000000 would not fit the 32-bit result, so it is cut to kMaxExpiresIn instead of
    // failing.
    if (seconds > kMaxExpiresIn) seconds = kMaxExpiresIn;
    return static_cast<std::int32_t>(seconds);
}

// The fields of a token answer, whatever its encoding.
struct TokenAnswer {
    std::string accessToken;
    std::string tokenType;
    std::string refreshToken;
    std::int64_t expiresIn = 0;
    std::string errorCode;
    std::string errorDescription;
    std::string errorURI;
};

Result<TokenAnswer> ParseFormAnswer(std::string_view body) {
    auto values = ParseForm(body);
    if (!values) return values.error();
    TokenAnswer a;
    a.accessToken = FirstValue(*values, "access_token");
    a.tokenType = FirstValue(*values, "token_type");
    a.refreshToken = FirstValue(*values, "refresh_token");
    // A missing "expires_in" comes as the empty string and counts as 0. A malformed value does not
    // fail a form answer, unlike a JSON one.
    a.expiresIn = ParseFormSeconds(FirstValue(*values, "expires_in"));
    a.errorCode = FirstValue(*values, "error");
    a.errorDescription = FirstValue(*values, "error_description");
    a.errorURI = FirstValue(*values, "error_uri");
    return a;
}

Result<TokenAnswer> ParseJSONAnswer(std::string_view body) {
    // Object members in the order received, so that of two keys naming one field the later
    // one wins.
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(body.begin(), body.end());
    } catch (const json::exception& e) {
        return Error(cornice::JSONErrorText(e));
    }
    TokenAnswer a;
    if (doc.is_null()) return a;
    if (!doc.is_object()) {
        return Error(std::string("cannot read ") + doc.type_name() + " as a token answer");
    }
    struct Field {
        std::string_view key;
        std::string TokenAnswer::*member;
    };
    static constexpr Field kFields[] = {
        {"access_token", &TokenAnswer::accessToken},
        {"token_type", &TokenAnswer::tokenType},
        {"refresh_token", &TokenAnswer::refreshToken},
        {"error", &TokenAnswer::errorCode},
        {"error_description", &TokenAnswer::errorDescription},
        {"error_uri", &TokenAnswer::errorURI},
    };
    for (const auto& [inputKey, value] : doc.items()) {
        // Keys matched exactly, or else without regard to letter case.
        std::string_view key;
        for (std::string_view k : {"access_token", "token_type", "refresh_token", "expires_in",
                                   "error", "error_description", "error_uri"}) {
            if (k == inputKey) key = k;
        }
        // Second pass, for names such as "Access_Token"; an exact match from the first pass is
        // never replaced.
        if (key.empty()) {
            for (std::string_view k : {"access_token", "token_type", "refresh_token", "expires_in",
                                       "error", "error_description", "error_uri"}) {
                if (key.empty() && EqualFoldASCII(k, inputKey)) key = k;
            }
        }
        if (key.empty()) continue;
        if (key == "expires_in") {
            auto seconds = ParseJSONSeconds(value);
            if (!seconds) return seconds.error();
            // null leaves the number an earlier key set; the string fields below are treated the
            // same way.
            if (!value.is_null()) a.expiresIn = *seconds;
            continue;
        }
        if (value.is_null()) continue;
        if (!value.is_string()) {
            return Error("cannot read " + std::string(value.type_name()) + " as the string " +
                         std::string(key));
        }
        for (const auto& f : kFields) {
            if (f.key == key) a.*f.member = value.get<std::string>();
        }
    }
    return a;
}

std::string StatusLine(const http::Response& r) {
    if (!r.statusText.empty()) return r.statusText;
    return std::to_string(r.status);
}

// The error of a failed answer: the error code and its details when the answer named one,
// otherwise the status line and the body as received.
Error RetrieveError(const http::Response& head, std::string_view body, const TokenAnswer* a) {
    // a is null when the body could not be read as an answer; then, or without an error code, only
    // the status and raw body are left to show.
    if (a != nullptr && !a->errorCode.empty()) {
        std::string msg = "oauth2: " + cornice::Quoted(a->errorCode);
        if (!a->errorDescription.empty()) msg += " " + cornice::Quoted(a->errorDescription);
        if (!a->errorURI.empty()) msg += " " + cornice::Quoted(a->errorURI);
        return Error(std::move(msg), kTokenRefusedTag);
    }
    std::string msg = "oauth2: cannot fetch token: " + StatusLine(head) + "\nResponse: ";
    msg.append(body);
    return Error(std::move(msg), kTokenRefusedTag);
}

http::Request NewTokenRequest(const OAuth2Config& config, FormValues params, AuthStyle style) {
    // params is this function's own copy, so credentials added for one style do not reach the
    // request RetrieveToken builds for the other.
    if (style == AuthStyleInParams) {
        if (!config.ClientID.empty()) params["client_id"] = {config.ClientID};
        if (!config.ClientSecret.empty()) params["client_secret"] = {config.ClientSecret};
    }
    http::Request req;
    req.method = "POST";
    req.url = config.Endpoint.TokenURL;
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    if (style == AuthStyleInHeader) {
        // Both parts are form-encoded before joining, so the one literal ":" left separates them:
        // identifier "a:b" with secret "c" gives "a%3Ab:c".
        std::string credentials =
            QueryEscape(config.ClientID) + ":" + QueryEscape(config.ClientSecret);
        req.headers.emplace_back("Authorization", "Basic " + Base64Encode(credentials));
    }
    req.body = EncodeForm(params);
    return req;
}

// Sends one token request and judges its answer.
Result<OAuthToken> DoTokenRoundTrip(http::HttpClient& client, http::Request req) {
    // Only the first 1 MiB of the body is read: the sink keeps that much and then ends the
    // exchange, which is told apart from a real failure by `cut`.
    struct Capture {
        http::Response head;
        bool headSeen = false;
        bool cut = false;
        std::string body;
    };
    // Shared with both callbacks, so it lives as long as the request holds them and can still be
    // read here after Do returns.
    auto capture = std::make_shared<Capture>();
    req.streamIf = [capture](const http::Response& head) {
        capture->head.status = head.status;
        capture->head.statusText = head.statusText;
        capture->head.headers = head.headers;
        capture->headSeen = true;
        return true;
    };
    req.sink = [capture](std::string_view chunk) -> Result<void> {
        // The body never grows past the limit, so the subtraction cannot go below zero. With 6
        // bytes of room a chunk of 10 leaves its first 6 and sets cut; a chunk of exactly 6 is
        // kept whole.
        std::size_t room = kMaxTokenResponseBytes - capture->body.size();
        if (chunk.size() > room) {
            capture->body.append(chunk.substr(0, room));
            capture->cut = true;
            return Error("token answer longer than 1 MiB");
        }
        capture->body.append(chunk);
        return Ok();
    };
    req.maxBodyBytes = kMaxTokenResponseBytes;

    auto res = client.Do(req);
    http::Response head;
    std::string body;
    if (res) {
        head = *std::move(res);
        // A client that read the body whole instead of streaming it.
        body = capture->headSeen ? std::move(capture->body) : std::move(head.body);
        if (capture->headSeen) {
            head.headers = capture->head.headers;
        }
    } else if (capture->cut) {
        // The sink above ended the exchange, so the error from Do is dropped and the answer is
        // judged by the part that was kept.
        head = capture->head;
        body = std::move(capture->body);
    } else if (capture->headSeen) {
        return Error::WrapWithText("oauth2: cannot fetch token: " + res.error().message(),
                                   res.error());
    } else {
        return res.error();
    }

    bool failureStatus = head.status < 200 || head.status > 299;
    std::string mediaType = MediaType(http::FindHeader(head.headers, "Content-Type").value_or(""));
    bool isForm = mediaType == "application/x-www-form-urlencoded" || mediaType == "text/plain";
    auto answer = isForm ? ParseFormAnswer(body) : ParseJSONAnswer(body);
    // The lifetime counts from here, after the answer was read, not from when the service issued
    // it.
    Time readAt = Time::Now();
    if (!answer) {
        // With a failure status an unreadable body is still a refusal, so status and body are
        // reported rather than the parse error.
        if (failureStatus) return RetrieveError(head, body, nullptr);
        return Error((isForm ? "oauth2: cannot parse response: " : "oauth2: cannot parse json: ") +
                     answer.error().message());
    }
    // An error code makes the answer a failure even with status 200.
    if (failureStatus || !answer->errorCode.empty()) return RetrieveError(head, body, &*answer);
    if (answer->accessToken.empty()) return Error("oauth2: server response missing access_token");

    OAuthToken token{answer->accessToken, answer->tokenType, answer->refreshToken, Time{}};
    // With 0, Expiry stays empty, which Valid takes as no time limit; with 3600 it is readAt plus
    // one hour, in local time.
    if (answer->expiresIn != 0) {
        Time later = readAt.Add(std::chrono::seconds(answer->expiresIn));
        token.Expiry = Time::Local(later.unixSeconds, later.nanos);
    }
    return token;
}

}  // namespace

AuthStyleCache::AuthStyleCache(const AuthStyleCache& other) {
    std::lock_guard lock(other.mu_);
    styles_ = other.styles_;
}

AuthStyleCache& AuthStyleCache::operator=(const AuthStyleCache& other) {
    if (this == &other) return *this;
    // The two locks are held one after the other, not together, so a = b and b = a on two threads
    // cannot deadlock.
    std::map<std::string, idam::AuthStyle> copy;
    {
        std::lock_guard lock(other.mu_);
        copy = other.styles_;
    }
    std::lock_guard lock(mu_);
    styles_ = std::move(copy);
    return *this;
}

AuthStyle AuthStyleCache::Lookup(const std::string& tokenURL) const {
    std::lock_guard lock(mu_);
    auto it = styles_.find(tokenURL);
    // AuthStyleAutoDetect doubles as "not known yet", which makes RetrieveToken probe.
    return it == styles_.end() ? AuthStyleAutoDetect : it->second;
}

void AuthStyleCache::Remember(const std::string& tokenURL, idam::AuthStyle style) {
    std::lock_guard lock(mu_);
    styles_[tokenURL] = style;
}

bool OAuthToken::Valid(const Time& now) const {
    if (AccessToken.empty()) return false;
    if (Expiry.IsZero()) return true;
    // The token counts as expired kExpiryDelta early, which leaves time to use it; at exactly
    // Expiry less kExpiryDelta it is still valid.
    return !Expiry.Add(-kExpiryDelta).Before(now);
}

std::string OAuthToken::Type() const {
    // The three known names come out in one spelling, so "BEARER" gives "Bearer"; another type is
    // returned as received, and none at all means Bearer.
    if (EqualFoldASCII(TokenType, "bearer")) return "Bearer";
    if (EqualFoldASCII(TokenType, "mac")) return "MAC";
    if (EqualFoldASCII(TokenType, "basic")) return "Basic";
    if (!TokenType.empty()) return TokenType;
    return "Bearer";
}

Result<OAuthToken> RetrieveToken(http::HttpClient& client, const OAuth2Config& config,
                                 const FormValues& params) {
    const std::string& tokenURL = config.Endpoint.TokenURL;
    AuthStyle style = config.Endpoint.AuthStyle;
    bool probe = style == AuthStyleAutoDetect;
    if (probe) {
        // A remembered style turns probing off, so a later failure returns its error straight away
        // instead of causing a second request.
        style = config.authStyleCache.Lookup(tokenURL);
        if (style != AuthStyleAutoDetect) {
            probe = false;
        } else {
            style = AuthStyleInHeader;  // tried first
        }
    }
    auto token = DoTokenRoundTrip(client, NewTokenRequest(config, params, style));
    if (!token && probe) {
        // Whatever went wrong, the server may want the credentials in the body instead.
        style = AuthStyleInParams;
        token = DoTokenRoundTrip(client, NewTokenRequest(config, params, style));
    }
    if (!token) return token;
    // Stored only after a success: when both styles fail, the error of the second is returned and
    // the next call probes again.
    if (probe) config.authStyleCache.Remember(tokenURL, style);
    // A refresh answer without a refresh token keeps the one that was sent.
    if (token->RefreshToken.empty()) token->RefreshToken = FirstValue(params, "refresh_token");
    return token;
}

Result<OAuthToken> Exchange(http::HttpClient& client, const OAuth2Config& config,
                            std::string_view code, const FormValues& extraParams) {
    FormValues params{
        {"grant_type", {"authorization_code"}},
        {"code", {std::string(code)}},
    };
    // RFC 6749 has the service compare this with the redirect URL of the authorisation request, so
    // both must be the same string.
    if (!config.RedirectURL.empty()) params["redirect_uri"] = {config.RedirectURL};
    // Assigned, not appended: an extra parameter with one of the names above replaces its value.
    for (const auto& [key, values] : extraParams) params[key] = values;
    return RetrieveToken(client, config, params);
}

Result<OAuthToken> Refresh(http::HttpClient& client, const OAuth2Config& config,
                           std::string_view refreshToken) {
    if (refreshToken.empty()) {
        // Fails before a request is sent, with the tag of a refusal, so callers can treat both
        // alike.
        return Error("oauth2: token expired and refresh token is not set", kTokenRefusedTag);
    }
    FormValues params{
        {"grant_type", {"refresh_token"}},
        {"refresh_token", {std::string(refreshToken)}},
    };
    return RetrieveToken(client, config, params);
}

}  // namespace cornice::idam
