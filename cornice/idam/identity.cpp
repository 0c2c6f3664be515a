/*
 * Pulls the claims out of a signed token without checking the signature. White space is dropped,
 * the first character picks the JSON or the compact reader, and either one returns the decoded
 * payload, which is then parsed as JSON and copied claim by claim into an Identity. Both readers
 * also check the form of the headers and signatures, so a malformed one fails the call even though
 * its content goes unused. The first error ends the work and is returned; no partial Identity
 * comes out.
 */
#include "cornice/idam/identity.h"

#include <nlohmann/json.hpp>

#include "cornice/core/json_error.h"

namespace cornice::idam {

namespace {

using nlohmann::json;

// Gives the six-bit value of a character, or -1 outside the alphabet. "=" is outside too, so
// padding must be stripped beforehand where it is allowed.
int Base64URLValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Base64url without padding, strict: a "=" or any other byte outside the alphabet fails, as do
// leftover bits that are not zero.
Result<std::string> DecodeBase64URL(std::string_view s, std::string_view what) {
    auto fail = [&](std::size_t at) {
        return Error("jws: illegal base64url data in " + std::string(what) + " at input byte " +
                     std::to_string(at));
    };
    // One character left over after groups of four carries only 6 bits, too few for a byte. Two
    // left over give one byte, three give two.
    if (s.size() % 4 == 1) return fail(s.size() - 1);
    std::string out;
    out.reserve(s.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int v = Base64URLValue(s[i]);
        if (v < 0) return fail(i);
        // Older bits may run off the top of the 32-bit buffer: at most 6 are still waiting for
        // output when a character arrives.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // The unused low bits must be zero, so that a byte string has one spelling. "QQ" is 16 and 16,
    // buffer 1040, giving 1040 >> 4 = 65 ("A") with four zero bits left; "QR" leaves 1 and fails.
    if ((buffer & ((1u << bits) - 1)) != 0) return fail(s.size() - 1);
    return out;
}

// The same, tolerating "=" padding, as the JSON serialisation's members are read.
Result<std::string> DecodeBase64URLMember(std::string_view s, std::string_view what) {
    while (!s.empty() && s.back() == '=') s.remove_suffix(1);
    return DecodeBase64URL(s, what);
}

// Turns the library's exceptions into an Error, so that callers deal only with Result; `what`
// names the part in the message.
Result<json> ParseJSON(std::string_view text, std::string_view what) {
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        return Error("jws: " + std::string(what) + " is not JSON: " + cornice::JSONErrorText(e));
    }
}

Result<void> CheckProtectedHeader(std::string_view encoded) {
    auto raw = DecodeBase64URLMember(encoded, "protected header");
    if (!raw) return raw.error();
    auto header = ParseJSON(*raw, "protected header");
    if (!header) return header.error();
    if (!header->is_object()) return Error("jws: protected header is not a JSON object");
    return Ok();
}

// The payload of the compact serialisation: header.payload.signature.
Result<std::string> CompactPayload(std::string_view jws) {
    std::size_t first = jws.find('.');
    // Without a first dot, second becomes npos as well, so one test covers both cases of too few
    // dots; its other half catches a fourth part.
    std::size_t second = first == std::string_view::npos ? first : jws.find('.', first + 1);
    if (second == std::string_view::npos || jws.find('.', second + 1) != std::string_view::npos) {
        return Error("jws: compact serialisation must have three parts");
    }
    auto header = DecodeBase64URL(jws.substr(0, first), "protected header");
    if (!header) return header.error();
    auto parsed = ParseJSON(*header, "protected header");
    if (!parsed) return parsed.error();
    if (!parsed->is_object()) return Error("jws: protected header is not a JSON object");
    auto payload = DecodeBase64URL(jws.substr(first + 1, second - first - 1), "payload");
    if (!payload) return payload.error();
    // Decoded only to reject malformed text; the bytes are dropped, and an empty signature passes.
    auto signature = DecodeBase64URL(jws.substr(second + 1), "signature");
    if (!signature) return signature.error();
    return *payload;
}

// The payload of the JSON serialisation, general ("signatures") or flattened ("signature").
Result<std::string> JSONPayload(std::string_view jws) {
    auto doc = ParseJSON(jws, "JSON serialisation");
    if (!doc) return doc.error();
    if (!doc->is_object()) return Error("jws: JSON serialisation is not an object");
    // The pointer returned leads into the object itself, so it holds only while doc lives
    // unchanged.
    auto stringMember = [](const json& object, const char* key) -> const std::string* {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return nullptr;
        return &it->get_ref<const std::string&>();
    };
    std::vector<const json*> signatures;
    if (auto it = doc->find("signatures"); it != doc->end()) {
        if (doc->contains("signature")) {
            return Error("jws: both \"signatures\" and \"signature\" are present");
        }
        if (!it->is_array()) return Error("jws: \"signatures\" is not an array");
        for (const auto& s : *it) signatures.push_back(&s);
    } else {
        // In the flattened form the document itself carries "protected", "header" and "signature",
        // so it goes through the loop as its own single signature.
        signatures.push_back(&*doc);
    }
    if (signatures.empty()) return Error("jws: no signatures");
    for (const json* s : signatures) {
        if (!s->is_object()) return Error("jws: a signature is not an object");
        if (!s->contains("protected") && !s->contains("header")) {
            return Error("jws: a signature has no header");
        }
        if (s->contains("protected")) {
            const std::string* p = stringMember(*s, "protected");
            if (p == nullptr) return Error("jws: \"protected\" is not a string");
            if (auto ok = CheckProtectedHeader(*p); !ok) return ok.error();
        }
        // The contains test must come first: operator[] on a const object needs the key to exist.
        if (s->contains("header") && !(*s)["header"].is_object()) {
            return Error("jws: \"header\" is not an object");
        }
        const std::string* sig = stringMember(*s, "signature");
        if (sig == nullptr) return Error("jws: a signature has no \"signature\"");
        if (auto d = DecodeBase64URLMember(*sig, "signature"); !d) return d.error();
    }
    const std::string* payload = stringMember(*doc, "payload");
    if (payload == nullptr) return Error("jws: missing \"payload\"");
    return DecodeBase64URLMember(*payload, "payload");
}

Error ClaimTypeError(const json& value, std::string_view claim, std::string_view want) {
    return Error("jwt: cannot unmarshal " + std::string(value.type_name()) + " into claim " +
                 std::string(claim) + " of type " + std::string(want));
}

}  // namespace

std::string Identity::String() const {
    return "Identity (user_id=" + UserID + ")";
}

Result<Identity> UnsafeIdentityFromJWS(std::string_view jws) {
    std::string compacted;
    compacted.reserve(jws.size());
    // Line-wrapped tokens are accepted this way. Byte positions in base64url errors therefore
    // count within the compacted part, not in the text given.
    for (char c : jws) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            compacted += c;
        }
    }
    auto payload = compacted.starts_with('{') ? JSONPayload(compacted) : CompactPayload(compacted);
    if (!payload) return payload.error();
    auto claims = ParseJSON(*payload, "payload");
    if (!claims) return claims.error();

    Identity identity;
    // A payload of null counts as a set without claims.
    if (claims->is_null()) return identity;
    if (!claims->is_object()) return ClaimTypeError(*claims, "set", "object");
    for (const auto& [key, value] : claims->items()) {
        if (value.is_null()) continue;
        if (key == "user_id" || key == "client_id") {
            if (!value.is_string()) return ClaimTypeError(value, key, "string");
            (key == "user_id" ? identity.UserID : identity.ClientID) = value.get<std::string>();
        } else if (key == "Scopes") {
            if (!value.is_array()) return ClaimTypeError(value, key, "[]string");
            identity.Scopes.clear();
            for (const auto& scope : value) {
                if (scope.is_null()) {
                    // A null scope becomes an empty string, so the list keeps its length and
                    // order.
                    identity.Scopes.emplace_back();
                    continue;
                }
                if (!scope.is_string()) return ClaimTypeError(scope, key, "string");
                identity.Scopes.push_back(scope.get<std::string>());
            }
        }
    }
    return identity;
}

}  // namespace cornice::idam
