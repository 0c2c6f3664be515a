#pragma once

// The GraphQL transport: carries a request record (document, variables, operation name) to one
// endpoint URL and fills a response record. It knows nothing of the schema; the operations
// (operations.h) prepare the result record and read it afterwards.
//
// Two ways of sending, both as an HTTP POST through one HttpClient (which carries the
// authorisation):
//   - MakeRequest: the JSON of the request record as the body;
//   - MakeRequestUpload: a multipart form by the GraphQL multipart request convention
//     ("operations", "map", then one part per file), produced while it is sent so that file
//     contents are never held in memory whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cornice/contextfill/context.h"
#include "cornice/core/http_client.h"
#include "cornice/core/result.h"
#include "services/cubbo/reader.h"

namespace services::cubbo {

// What is sent. JSON keys in this order: "query", "variables" (left out when absent),
// "operationName" (always written).
struct GraphQLRequest {
    std::string Query;
    std::optional<nlohmann::ordered_json> Variables;
    std::string OpName;
};

// The JSON text of a request: the body of a plain request and the "operations" form field.
std::string EncodeRequest(const GraphQLRequest& request);

struct GraphQLErrorLocation {
    int Line = 0;
    int Column = 0;
};

// One entry of an answer's "errors".
struct GraphQLError {
    std::string Message;
    // Field names and list indexes, in order.
    std::vector<std::variant<std::string, std::int64_t>> Path;
    std::vector<GraphQLErrorLocation> Locations;
    nlohmann::json Extensions = nlohmann::json::object();
};

// "<source>[:<line>]: [<path> ]<message>", the source being extensions "file" or "input".
std::string ErrorText(const GraphQLError& error);

// Errors carrying a GraphQL error list have this tag.
inline constexpr std::string_view kGraphQLErrorListTag = "graphql-error-list";

// Errors of an answer with status 401 or 403 (the server refused the sign-in) have this tag.
inline constexpr std::string_view kUnauthorizedTag = "graphql-unauthorized";

// The error list as one error: each entry's text followed by a line feed.
cornice::Error ErrorListError(const std::vector<GraphQLError>& errors);

// Decodes an answer's "data" value (never null) into the result record the caller prepared.
using DataDecoder = std::function<cornice::Result<void>(const nlohmann::json& data)>;

// What is received. Missing keys and null values leave fields empty.
struct GraphQLResponse {
    DataDecoder Data;  // may be empty: "data" is then ignored
    nlohmann::json Extensions = nlohmann::json::object();
    std::vector<GraphQLError> Errors;
};

// Decodes an answer body into the response record (no check of Errors).
cornice::Result<void> DecodeResponse(std::string_view body, GraphQLResponse& response);

// One file handed to an upload.
struct ContentReader {
    // The name the file travels under: its form part's file name.
    std::string Filepath;
    // Carried along, not sent: every file part is "application/octet-stream".
    std::string ContentType;
    // Read from its current position to its end, then moved back to where it stood. Owned by
    // the caller, who keeps it alive until the upload returns.
    cubbo::Reader* Reader = nullptr;
};

// The transport's interface, through which the service facade holds it.
class GraphQLCLient {
  public:
    virtual ~GraphQLCLient() = default;

    // A plain request. The context is accepted for callers; exchanges are not cancellable.
    virtual cornice::Result<void> MakeRequest(const cornice::contextfill::Context& ctx,
                                              const GraphQLRequest& request,
                                              GraphQLResponse& response) = 0;

    // An upload: files[i] travels as the form part "file-<i>", and filesMapping[i] is the object
    // path in the request that the server replaces with it. Both lists have the same length.
    virtual cornice::Result<void> MakeRequestUpload(
        const cornice::contextfill::Context& ctx, const GraphQLRequest& request,
        GraphQLResponse& response, const std::vector<ContentReader>& files,
        const std::vector<std::string>& filesMapping) = 0;

    // Replaces the HTTP client; null gives a new client with default settings. Call only while
    // no request of this transport runs.
    virtual void SetHTTPClient(std::shared_ptr<cornice::http::HttpClient> client) = 0;
};

struct graphQLOptions {
    std::string QueryURL;
    std::shared_ptr<cornice::http::HttpClient> Client;  // null: a new default client
};

std::shared_ptr<GraphQLCLient> newGraphQLCLient(graphQLOptions options);

}  // namespace services::cubbo
