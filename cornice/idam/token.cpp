/*
 * Turns a token record into its JSON text and back, and gives callers the record's OAuth and
 * identity views. Encoding and decoding share one table that pairs each JSON key with a member of
 * the record, so both follow the same names. The expiry is handled apart from the table because it
 * is a time and not a string. Decoding first maps an input key to the record's own spelling, then
 * looks up the member to fill. Both directions build a local result and return it only when every
 * step has succeeded.
 */
#include "cornice/idam/token.h"

#include <nlohmann/json.hpp>

#include "cornice/core/json_error.h"
#include "cornice/core/quoting.h"
#include "cornice/idam/identity.h"
#include "cornice/idam/oauth2.h"

namespace cornice::idam {

namespace {

// The string fields in the order of the JSON form; Expiry sits between refresh_token and
// client_secret.
struct StringField {
    std::string_view key;
    std::string Token::*member;
};

// The encoder writes these rows in array order. MatchKey lists the rows by index, so a row added
// here is written out but is not recognised on reading until it is listed there too.
constexpr StringField kLeadingFields[] = {
    {"type", &Token::Type},
    {"client_id", &Token::ClientID},
    {"auth_url", &Token::AuthURL},
    {"token_url", &Token::TokenURL},
    {"access_token", &Token::AccessToken},
    {"token_type", &Token::TokenType},
    {"refresh_token", &Token::RefreshToken},
};
constexpr StringField kTrailingField = {"client_secret", &Token::ClientSecret};
constexpr std::string_view kExpiryKey = "expiry";

// Folds only A to Z, so "Client_ID" equals "client_id"; other bytes must match exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

void AppendMember(std::string& out, std::string_view key, std::string_view value) {
    // The text already holds "{", so a size of 1 means that no member has been written and no
    // comma is due.
    if (out.size() > 1) out += ',';
    cornice::AppendJSONString(out, key);
    out += ':';
    cornice::AppendJSONString(out, value);
}

// The record's key that a key of the input names: exact match first, then any letter case.
std::string_view MatchKey(std::string_view inputKey) {
    // The array is local, but its views point at string literals, so the returned key outlives the
    // call.
    std::string_view all[] = {
        kLeadingFields[0].key, kLeadingFields[1].key, kLeadingFields[2].key, kLeadingFields[3].key,
        kLeadingFields[4].key, kLeadingFields[5].key, kLeadingFields[6].key, kExpiryKey,
        kTrailingField.key};
    for (std::string_view k : all) {
        if (k == inputKey) return k;
    }
    for (std::string_view k : all) {
        if (EqualFoldASCII(k, inputKey)) return k;
    }
    return {};
}

// Names the JSON type but never the value, which keeps credentials out of error text. A number
// under "expiry" gives "json: cannot unmarshal number into Token field expiry of type Time".
Error TypeError(const nlohmann::ordered_json& value, std::string_view key, std::string_view want) {
    std::string msg = "json: cannot unmarshal ";
    msg += value.type_name();
    msg += " into Token field ";
    msg.append(key);
    msg += " of type ";
    msg.append(want);
    return Error(std::move(msg));
}

}  // namespace

bool Token::operator==(const Token& other) const {
    return Type == other.Type && ClientID == other.ClientID && AuthURL == other.AuthURL &&
           TokenURL == other.TokenURL && AccessToken == other.AccessToken &&
           TokenType == other.TokenType && RefreshToken == other.RefreshToken &&
           Expiry == other.Expiry && ClientSecret == other.ClientSecret;
}

OAuthToken Token::asOAuth2Token() const {
    return OAuthToken{AccessToken, TokenType, RefreshToken, Expiry};
}

Result<Identity> Token::UnsafeIdentity() const {
    return UnsafeIdentityFromJWS(AccessToken);
}

Result<std::string> EncodeTokenJSON(const Token& token) {
    auto expiry = FormatRFC3339Nano(token.Expiry);
    if (!expiry)
        return Error::Wrap("json: error calling MarshalJSON for type Time: ", expiry.error());
    std::string out = "{";
    for (const auto& field : kLeadingFields) AppendMember(out, field.key, token.*field.member);
    AppendMember(out, kExpiryKey, *expiry);
    AppendMember(out, kTrailingField.key, token.*kTrailingField.member);
    out += '}';
    return out;
}

Result<Token> DecodeTokenJSON(std::string_view json) {
    // The ordered type keeps members in input order; the default one sorts them by key, which
    // would break the loop below.
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::exception& e) {
        return Error("json: " + cornice::JSONErrorText(e));
    }
    // Valid JSON need not be an object: "[]" parses and is turned away here.
    if (!doc.is_object()) {
        return Error(std::string("json: cannot unmarshal ") + doc.type_name() + " into a Token");
    }
    Token token;
    // In the order of the input, so that of two keys naming one field the later one wins.
    for (const auto& [inputKey, value] : doc.items()) {
        std::string_view key = MatchKey(inputKey);
        // Tested before any type check, so an unknown key may hold a value of any type, and a null
        // leaves the field as it stands.
        if (key.empty() || value.is_null()) continue;
        if (key == kExpiryKey) {
            if (!value.is_string()) return TypeError(value, key, "Time");
            auto expiry = ParseRFC3339(value.get_ref<const std::string&>());
            if (!expiry) return expiry.error();
            token.Expiry = *expiry;
            continue;
        }
        if (!value.is_string()) return TypeError(value, key, "string");
        // The key is a known one and is not the expiry, so if no leading row matches it can only
        // be the trailing field.
        std::string Token::*member = kTrailingField.member;
        for (const auto& field : kLeadingFields) {
            if (field.key == key) member = field.member;
        }
        token.*member = value.get<std::string>();
    }
    return token;
}

}  // namespace cornice::idam
