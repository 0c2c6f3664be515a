/*
 * Offers the server's asset, revision and job operations as methods that return plain results.
 * NewCubboService chooses the HTTP client, which decides how requests are authorised, and puts it
 * inside the GraphQL client that the methods share. Most methods run one operation, return its
 * status error if it failed, and otherwise move the wanted part out of the response.
 */
#include "services/cubbo/cubbo_service.h"

#include "services/cubbo/operations.h"
#include "services/cubbo/server_url.h"

namespace services::cubbo {

namespace {

// Shared by every operation here; the methods take no context, so a caller cannot supply one.
const Context kBackground = Context::Background();

}  // namespace

cornice::Result<std::shared_ptr<CubboService>> NewCubboService(
    const GraphQLOptions& options, const std::vector<CubboServiceOption>& serviceOptions) {
    std::shared_ptr<cornice::http::HttpClient> http;
    // A service token takes precedence: its provider builds the client alone, and options.Client
    // and options.Token are not consulted. Otherwise the given client, or a new curl client, is
    // the base, and a token wraps it. With neither token, the base is used as it is.
    if (options.ServiceToken) {
        http = options.ServiceToken->Client(kBackground);
    } else {
        auto base = options.Client ? options.Client : cornice::http::NewCurlHttpClient();
        http = options.Token ? options.Token->ClientOver(std::move(base)) : std::move(base);
    }
    auto client = newGraphQLCLient(graphQLOptions{QueryEndpoint(options.BaseURL), std::move(http)});
    auto service = std::make_shared<CubboService>(options.BaseURL, std::move(client));
    // Options run in order on the finished service. The first failure ends the construction, and
    // the caller gets that error instead of a partly configured service.
    for (const auto& option : serviceOptions) {
        if (auto r = option(*service); !r) return r.error();
    }
    return service;
}

void CubboService::SetAuthentication(
    std::shared_ptr<const cornice::http::HttpClientProvider> provider) {
    // A null provider is accepted and passes a null client on. The provider's client is built
    // without the one chosen in NewCubboService.
    client_->SetHTTPClient(provider ? provider->Client(kBackground) : nullptr);
}

cornice::Result<std::vector<Asset>> CubboService::ListAssets() const {
    auto r = listAssets(kBackground, *client_);
    if (!r.status) return r.status.error();
    // The move is written out because returning a member of a local object would otherwise copy
    // the vector.
    return std::move(r.response.Assets);
}

cornice::Result<std::vector<Asset>> CubboService::SearchAssets(
    const std::optional<std::string>& search) const {
    auto r = searchAssets(kBackground, *client_, search);
    if (!r.status) return r.status.error();
    std::vector<Asset> assets;
    for (auto& asset : r.response.Assets) {
        // Entries may be null and are skipped, so a response of A, null, B gives two assets. No
        // match is a success with an empty list, not a not-found error.
        if (asset) assets.push_back(std::move(*asset));
    }
    return assets;
}

cornice::Result<Asset> CubboService::FetchAsset(const AssetUUID& id) const {
    auto r = fetchAsset(kBackground, *client_, id);
    if (!r.status) return r.status.error();
    if (r.response.Node) {
        // The lookup is by id across node types, so the variant may hold something other than an
        // asset. In that case get_if gives null and the call ends in the same not-found error as
        // an absent node.
        if (auto* asset = std::get_if<fetchAssetNodeAsset>(&*r.response.Node)) {
            return static_cast<Asset>(std::move(*asset));
        }
    }
    return cornice::Error("Asset not found", kNotFoundTag);
}

cornice::Result<Asset> CubboService::FetchAssetByTitle(const std::string& assetName) const {
    auto r = fetchAssetByTitle(kBackground, *client_, assetName);
    if (!r.status) return r.status.error();
    // The title lookup returns an asset or nothing, so an empty value is the only not-found case
    // and no type check is needed.
    if (!r.response.AssetByTitle) return cornice::Error("Asset not found", kNotFoundTag);
    return std::move(*r.response.AssetByTitle);
}

cornice::Result<Revision> CubboService::FetchRevision(const RevisionUUID& id) const {
    auto r = fetchRevision(kBackground, *client_, id);
    if (!r.status) return r.status.error();
    if (r.response.Node) {
        // As in FetchAsset, an id that belongs to another kind of node counts as not found.
        if (auto* revision = std::get_if<fetchRevisionNodeAssetRevision>(&*r.response.Node)) {
            return static_cast<Revision>(std::move(*revision));
        }
    }
    return cornice::Error("Revision not found", kNotFoundTag);
}

cornice::Result<Asset> CubboService::CreateAsset(const std::string& assetName) const {
    auto r = createAsset(kBackground, *client_, assetName);
    if (!r.status) return r.status.error();
    return std::move(r.response.AssetCreate);
}

cornice::Result<Asset> CubboService::UpdateAsset(const AssetUUID& id,
                                                 const std::string& newTitle) const {
    auto r = updateAsset(kBackground, *client_, id, newTitle);
    if (!r.status) return r.status.error();
    return std::move(r.response.AssetUpdate);
}

cornice::Result<Job> CubboService::FetchJob(const JobUUID& jobID) const {
    auto r = fetchJob(kBackground, *client_, jobID);
    if (!r.status) return r.status.error();
    if (r.response.Node) {
        if (auto* job = std::get_if<fetchJobNodeJob>(&*r.response.Node)) {
            return static_cast<Job>(std::move(*job));
        }
    }
    // The fetch methods share one tag, so callers can test for absence without comparing texts;
    // only the message says what was missing.
    return cornice::Error("Job not found", kNotFoundTag);
}

cornice::Result<Job> CubboService::CreateJob(const std::string& jobName,
                                             const RevisionUUID& revisionId) const {
    auto r = createJob(kBackground, *client_, jobName, revisionId);
    if (!r.status) return r.status.error();
    return std::move(r.response.JobCreate);
}

cornice::Result<Job> CubboService::ResetJob(const JobUUID& jobId) const {
    auto r = resetJob(kBackground, *client_, jobId);
    if (!r.status) return r.status.error();
    return std::move(r.response.JobReset);
}

cornice::Result<Job> CubboService::AddJobFiles(const JobUUID& jobId,
                                               const std::vector<ContentReader>& files) const {
    // This operation already returns a finished result, so there is no status or response to
    // unpack.
    return addJobFiles(kBackground, *client_, jobId, files);
}

cornice::Result<Job> CubboService::SetJobStatus(const JobUUID& jobId, bool success,
                                                const std::string& message) const {
    // Success and failure are separate operations with different response types, so each branch
    // unpacks its own. The message is sent in both cases.
    if (success) {
        auto r = markJobAsSuccess(kBackground, *client_, jobId, message);
        if (!r.status) return r.status.error();
        return std::move(r.response.JobMarkAsFinished);
    }
    auto r = markJobAsFailed(kBackground, *client_, jobId, message);
    if (!r.status) return r.status.error();
    return std::move(r.response.JobMarkAsFailed);
}

cornice::Result<Revision> CubboService::AddAssetRevision(
    const AssetUUID& assetId, const std::string& revisionMessage,
    const std::vector<ContentReader>& files, const std::vector<AssetUUID>& dependencies) const {
    return addAssetRevision(kBackground, *client_, assetId, revisionMessage, files, dependencies);
}

}  // namespace services::cubbo
