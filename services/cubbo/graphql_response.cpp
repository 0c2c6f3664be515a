// The JSON sides of the transport: the request's encoding, the answer's decoding and the text
// of a GraphQL error list.

#include <cmath>
#include <limits>

#include "cornice/core/json_error.h"
#include "services/cubbo/graphql_client.h"
#include "services/cubbo/json_decode.h"

namespace services::cubbo {

using nlohmann::json;
using namespace jsondecode;

// The ordered JSON type keeps insertion order, so the order of these assignments is the order on
// the wire; the default type would sort the keys and put operationName first.
std::string EncodeRequest(const GraphQLRequest& request) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["query"] = request.Query;
    // Only an absent optional drops the key; one that holds a JSON null is still written as null.
    if (request.Variables) body["variables"] = *request.Variables;
    body["operationName"] = request.OpName;
    // Invalid UTF-8 in a text becomes U+FFFD instead of failing the request.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string ErrorText(const GraphQLError& error) {
    std::string text = "input";
    // The type test must come before the conversion, which throws for a value that is not a
    // string.
    if (auto it = error.Extensions.find("file");
        it != error.Extensions.end() && it->is_string() && !it->get<std::string>().empty()) {
        text = it->get<std::string>();
    }
    // Only the first location counts, and its column is not shown; a location that came without a
    // line prints as ":0".
    if (!error.Locations.empty()) text += ":" + std::to_string(error.Locations.front().Line);
    text += ": ";
    std::string path;
    for (const auto& element : error.Path) {
        if (const auto* name = std::get_if<std::string>(&element)) {
            if (!path.empty()) path += ".";
            path += *name;
        } else {
            path += "[" + std::to_string(std::get<std::int64_t>(element)) + "]";
        }
    }
    if (!path.empty()) text += path + " ";
    text += error.Message;
    return text;
}

cornice::Error ErrorListError(const std::vector<GraphQLError>& errors) {
    std::string text;
    for (const auto& e : errors) text += ErrorText(e) + "\n";
    return cornice::Error(std::move(text), kGraphQLErrorListTag);
}

namespace {

// Fractions are cut towards zero, so 3.7 gives 3. The range test has to precede the cast, since
// converting a double that does not fit an int is undefined behaviour.
cornice::Result<int> readInt(const json& value, std::string_view where) {
    if (!value.is_number()) return wrongKind(where, "a number", value);
    double d = value.get<double>();
    if (!std::isfinite(d) || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max()) {
        return cornice::Error("cannot decode " + std::string(where) + ": number out of range");
    }
    return static_cast<int>(d);
}

// Serves as the element decoder for "locations". A null entry is accepted and leaves line and
// column at 0.
cornice::Result<void> decodeLocation(const json& value, GraphQLErrorLocation& out) {
    if (value.is_null()) return cornice::Ok();
    if (auto r = expectObject(value, "GraphQLError.locations"); !r) return r;
    if (const json* v = field(value, "line")) {
        auto line = readInt(*v, "GraphQLError.locations.line");
        if (!line) return line.error();
        out.Line = *line;
    }
    if (const json* v = field(value, "column")) {
        auto column = readInt(*v, "GraphQLError.locations.column");
        if (!column) return column.error();
        out.Column = *column;
    }
    return cornice::Ok();
}

// Keeps names and indexes as different variant types, because ErrorText joins names with dots and
// puts indexes in brackets. Elements decoded before a failure stay in the output.
cornice::Result<void> decodePath(const json& value,
                                 std::vector<std::variant<std::string, std::int64_t>>& out) {
    if (!value.is_array()) return wrongKind("GraphQLError.path", "a list", value);
    for (const json& element : value) {
        if (element.is_string()) {
            out.emplace_back(element.get<std::string>());
        } else if (element.is_number()) {
            double d = element.get<double>();
            // The limit lies below 2^53, so whole numbers within it are exact as doubles and the
            // cast to 64 bits cannot overflow.
            if (!std::isfinite(d) || std::fabs(d) > 9.0e15) {
                return cornice::Error("cannot decode GraphQLError.path: index out of range");
            }
            out.emplace_back(static_cast<std::int64_t>(d));
        } else {
            return cornice::Error(
                std::string("cannot decode GraphQLError.path: unknown path element type ") +
                element.type_name());
        }
    }
    return cornice::Ok();
}

// A null entry leaves the record at its defaults; otherwise the first part of the wrong shape ends
// the decoding with its error.
cornice::Result<void> decodeError(const json& value, GraphQLError& out) {
    if (value.is_null()) return cornice::Ok();
    if (auto r = expectObject(value, "GraphQLError"); !r) return r;
    if (auto r = readString(value, "message", out.Message, "GraphQLError"); !r) return r;
    if (const json* v = field(value, "path")) {
        if (auto r = decodePath(*v, out.Path); !r) return r;
    }
    if (auto r = readList(value, "locations", out.Locations, "GraphQLError", decodeLocation); !r) {
        return r;
    }
    if (const json* v = field(value, "extensions")) {
        if (auto r = expectObject(*v, "GraphQLError.extensions"); !r) return r;
        out.Extensions = *v;
    }
    return cornice::Ok();
}

}  // namespace

// Reads data, extensions and errors in that order and stops at the first failure, so the record
// may then be partly filled. A body that is no JSON, such as an empty one or an HTML page, comes
// back as an error instead of an exception; errorBodyText relies on this to fall back to an
// excerpt.
cornice::Result<void> DecodeResponse(std::string_view body, GraphQLResponse& response) {
    json answer;
    try {
        answer = json::parse(body);
    } catch (const json::exception& e) {
        return cornice::Error("cannot decode answer: " + cornice::JSONErrorText(e));
    }
    if (answer.is_null()) return cornice::Ok();  // a JSON null decodes to nothing
    if (auto r = expectObject(answer, "answer"); !r) return r;

    // Calling an empty std::function would throw, so the decoder is tested as well as the value.
    if (const json* data = field(answer, "data"); data != nullptr && response.Data) {
        if (auto r = response.Data(*data); !r) return r;
    }
    if (const json* extensions = field(answer, "extensions")) {
        if (auto r = expectObject(*extensions, "answer.extensions"); !r) return r;
        response.Extensions = *extensions;
    }
    // Success here means only that the list could be decoded; decodeAnswer is what turns a
    // non-empty list into a failure.
    return readList(answer, "errors", response.Errors, "answer", decodeError);
}

}  // namespace services::cubbo
