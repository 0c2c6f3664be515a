#pragma once

// CubboService: the one entry point of the rest of the system to one Cubbo server. It runs the
// schema's operations through one transport (and so one HTTP client, whose connections stay
// alive across calls), hands back the schema's records, turns absent results into "not found"
// errors and picks the mutation for a job's final status.
//
// Methods are synchronous and keep nothing between calls: one service may serve several threads
// at once, provided SetAuthentication is not called while requests run.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cornice/core/http_client.h"
#include "cornice/core/http_client_provider.h"
#include "cornice/core/result.h"
#include "cornice/idam/service_token.h"
#include "cornice/idam/token.h"
#include "services/cubbo/graphql_client.h"
#include "services/cubbo/identifiers.h"
#include "services/cubbo/schema.h"

namespace services::cubbo {

// Tag of the errors "Asset not found", "Revision not found" and "Job not found".
inline constexpr std::string_view kNotFoundTag = "cubbo.not_found";

// What a service is built from.
struct GraphQLOptions {
    std::string BaseURL;  // e.g. "http://127.0.0.1:8080"
    // The signed-in user's token; may be absent.
    std::optional<cornice::idam::Token> Token;
    // A service-to-service token source; wins over Token when both are given.
    std::shared_ptr<const cornice::idam::ServiceToken> ServiceToken;
    // The client that carries the requests (and the token's refresh requests) under the user
    // token's authorisation, or without any; a new libcurl client when absent. Lets a caller
    // put a time limit on every request.
    std::shared_ptr<cornice::http::HttpClient> Client;
};

class CubboService;

// Receives the newly built service, may change it; an error ends construction.
using CubboServiceOption = std::function<cornice::Result<void>(CubboService&)>;

class CubboService {
  public:
    CubboService(std::string baseURL, std::shared_ptr<GraphQLCLient> client)
        : BaseURL(std::move(baseURL)), client_(std::move(client)) {}

    // The server's base URL, unchanged from construction.
    const std::string BaseURL;

    // Replaces the HTTP client with the provider's (null: a new client without authorisation).
    void SetAuthentication(std::shared_ptr<const cornice::http::HttpClientProvider> provider);

    cornice::Result<std::vector<Asset>> ListAssets() const;
    // Assets whose answer element is null are left out.
    cornice::Result<std::vector<Asset>> SearchAssets(
        const std::optional<std::string>& search) const;
    cornice::Result<Asset> FetchAsset(const AssetUUID& id) const;  // "Asset not found"
    cornice::Result<Asset> FetchAssetByTitle(
        const std::string& assetName) const;                                // "Asset not found"
    cornice::Result<Revision> FetchRevision(const RevisionUUID& id) const;  // "Revision not found"
    cornice::Result<Asset> CreateAsset(const std::string& assetName) const;
    cornice::Result<Asset> UpdateAsset(const AssetUUID& id, const std::string& newTitle) const;
    cornice::Result<Job> FetchJob(const JobUUID& jobID) const;  // "Job not found"
    cornice::Result<Job> CreateJob(const std::string& jobName,
                                   const RevisionUUID& revisionId) const;
    cornice::Result<Job> ResetJob(const JobUUID& jobId) const;
    cornice::Result<Job> AddJobFiles(const JobUUID& jobId,
                                     const std::vector<ContentReader>& files) const;
    // success: the job is marked finished, else failed; the message becomes its output.
    cornice::Result<Job> SetJobStatus(const JobUUID& jobId, bool success,
                                      const std::string& message) const;
    cornice::Result<Revision> AddAssetRevision(const AssetUUID& assetId,
                                               const std::string& revisionMessage,
                                               const std::vector<ContentReader>& files,
                                               const std::vector<AssetUUID>& dependencies) const;

  private:
    std::shared_ptr<GraphQLCLient> client_;
};

// Builds a service for QueryEndpoint(options.BaseURL) (server_url.h), authorised by the
// service token, else the user token, else not at all; then applies the option functions in
// order.
cornice::Result<std::shared_ptr<CubboService>> NewCubboService(
    const GraphQLOptions& options, const std::vector<CubboServiceOption>& serviceOptions = {});

}  // namespace services::cubbo
