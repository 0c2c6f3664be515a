#pragma once

// Binding of a "/clone_asset" request into a CloneAsset record: JSON, XML, url-encoded and
// multipart bodies, the latter two merged with the URL's query parameters. Pure functions of the
// request's parts, so they are tested and fuzzed without a socket.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cubbo_daemon {

// The request record of the clone action.
struct CloneAsset {
    std::string Name;       // "name"
    std::string ServerURL;  // "serverUrl"

    bool operator==(const CloneAsset&) const = default;
};

// An answer that ends the request early: its status and the text of its "message".
struct HttpFailure {
    int status = 0;
    std::string message;

    bool operator==(const HttpFailure&) const = default;
};

struct BindInput {
    // Length the request announced; nullopt when it has a body of unknown length (chunked).
    // A request without Content-Length and without a chunked body announces 0.
    std::optional<long long> contentLength;
    std::string contentType;  // the Content-Type header, empty when absent
    std::string_view body;
    std::string_view rawQuery;  // the URL's query, without the "?"
};

std::variant<CloneAsset, HttpFailure> BindCloneAsset(const BindInput& input);

// The body decoders, exposed for tests and fuzzing.
std::variant<CloneAsset, HttpFailure> BindJson(std::string_view body);
std::variant<CloneAsset, HttpFailure> BindXml(std::string_view body);

}  // namespace cubbo_daemon
