/*
 * Declares the typed surface over the GraphQL client. An operation takes plain arguments, packs
 * them into its input record, whose ToJSON gives the variables, and has the Decode overload for
 * its response record fill that record from the answer. Lookups by id may return different kinds
 * of object, so their responses hold an optional variant, told apart by GetTypename. Because
 * absent values decode without error, callers check the status first and then whether the optional
 * or record holds what they need.
 */
#pragma once

// The fourteen operations of the Cubbo API: their variables records, response records and
// functions. The twelve plain operations return their response record together with the
// transport's outcome (the record holds whatever "data" decoded to even when the call failed);
// the two uploads return the result record or the error.
//
// Variables records are written with their JSON keys in a fixed order; lists as JSON arrays,
// never null. (The generated schema names these records "__<operation>Input"; a leading double
// underscore is reserved in C++, so they are "<operation>Input" here.)

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cornice/contextfill/context.h"
#include "cornice/core/result.h"
#include "services/cubbo/graphql_client.h"
#include "services/cubbo/schema.h"

namespace services::cubbo {

// A plain operation's response record together with the transport's outcome.
template <typename T>
struct OperationResult {
    // Starts out default-constructed, so with a failed status it may be empty or partly filled.
    T response;
    // Check this before trusting the response; an Ok here still allows an absent or null result
    // inside it.
    cornice::Result<void> status;
};

// Inner errors of node decoding, wrapped in "unable to unmarshal <op>Response.Node: ".
inline constexpr std::string_view kMissingTypenameTag = "missing-typename";
// Passed to the error beside its text, which lets code tell the two failures apart without parsing
// messages.
inline constexpr std::string_view kUnexpectedTypeTag = "unexpected-concrete-type";

// ---- Variables records ----

struct createAssetInput {
    std::string Asset_name;
    nlohmann::ordered_json ToJSON() const;
};
struct createJobInput {
    std::string Name;
    // Sent as "revisionId" in camel case, while fetchRevisionInput sends "revision_id"; the key
    // spelling differs by operation and has to be kept.
    std::string RevisionId;
    nlohmann::ordered_json ToJSON() const;
};
struct fetchAssetInput {
    std::string Id;
    nlohmann::ordered_json ToJSON() const;
};
struct fetchAssetByTitleInput {
    // Sent as "asset_name", although the response key and the operation speak of a title.
    std::string Asset_name;
    nlohmann::ordered_json ToJSON() const;
};
struct fetchJobInput {
    std::string Id;
    nlohmann::ordered_json ToJSON() const;
};
struct fetchRevisionInput {
    std::string Revision_id;
    nlohmann::ordered_json ToJSON() const;
};
struct markJobAsFailedInput {
    std::string Id;
    std::string Message;  // always sent, "" included
    nlohmann::ordered_json ToJSON() const;
};
struct markJobAsSuccessInput {
    std::string Id;
    std::string Message;  // always sent, "" included
    nlohmann::ordered_json ToJSON() const;
};
struct resetJobInput {
    std::string Id;
    nlohmann::ordered_json ToJSON() const;
};
struct searchAssetsInput {
    std::optional<std::string> Search;  // absent: "search": null
    nlohmann::ordered_json ToJSON() const;
};
struct updateAssetInput {
    std::string Asset_id;
    std::string New_name;
    nlohmann::ordered_json ToJSON() const;
};
struct jobAddFilesInput {
    JobUUID Id;
    // Positions matter: the upload map refers to these elements by index, so the order must equal
    // that of the files being sent.
    std::vector<FileRef> Files;
    nlohmann::ordered_json ToJSON() const;
};
struct assetAddRevisionInput {
    AssetUUID Id;
    std::string Message;
    std::vector<FileRef> Files;
    // Written as a list of records made from the asset ids, [] when there are none.
    std::vector<AssetRef> Dependencies;
    nlohmann::ordered_json ToJSON() const;
};

// ---- Node results, told apart by "__typename" ----

struct fetchAssetNodeAsset : Asset {
    // Kept beside the inherited Asset fields and set from the answer before those are decoded.
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
// Carries the type name alone. It lets a caller see that the id named a revision and not an asset,
// without a decoding error.
struct fetchAssetNodeAssetRevision {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
struct fetchAssetNodeFile {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
// The empty-looking variants stay separate structs because std::variant picks the alternative by
// type; sharing one struct would make the assignment from a variant ambiguous.
struct fetchAssetNodeJob {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
using fetchAssetNode = std::variant<fetchAssetNodeAsset, fetchAssetNodeAssetRevision,
                                    fetchAssetNodeFile, fetchAssetNodeJob>;

// For a job lookup, Asset is one of the kinds that hold no more than their name.
struct fetchJobNodeAsset {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
struct fetchJobNodeAssetRevision {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
struct fetchJobNodeFile {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
// The one alternative with content here; use std::get_if for it, since the id may have named
// something else.
struct fetchJobNodeJob : Job {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
using fetchJobNode =
    std::variant<fetchJobNodeAsset, fetchJobNodeAssetRevision, fetchJobNodeFile, fetchJobNodeJob>;

struct fetchRevisionNodeAsset {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
// Derives from Revision, which is what makes fieldsOf<Revision> decode into it and skip the other
// three.
struct fetchRevisionNodeAssetRevision : Revision {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
struct fetchRevisionNodeFile {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
struct fetchRevisionNodeJob {
    std::string Typename;
    const std::string& GetTypename() const { return Typename; }
};
using fetchRevisionNode = std::variant<fetchRevisionNodeAsset, fetchRevisionNodeAssetRevision,
                                       fetchRevisionNodeFile, fetchRevisionNodeJob>;

// The "__typename" of whichever variant a node holds.
template <typename... Variants>
const std::string& GetTypename(const std::variant<Variants...>& node) {
    // The lambda's explicit reference return is required: a deduced type would be a copy, and the
    // function would return a reference to a dead temporary. The result stays valid as long as the
    // node is neither changed nor destroyed.
    return std::visit([](const auto& v) -> const std::string& { return v.GetTypename(); }, node);
}

// ---- Response records ----

struct createAssetResponse {
    // Not optional: a null or missing "assetCreate" leaves a default Asset here and the decode
    // still succeeds.
    Asset AssetCreate;
    const Asset& GetAssetCreate() const { return AssetCreate; }
};
struct createJobResponse {
    Job JobCreate;
    const Job& GetJobCreate() const { return JobCreate; }
};
struct fetchAssetResponse {
    std::optional<fetchAssetNode> Node;  // absent: no node or a null one
    const std::optional<fetchAssetNode>& GetNode() const { return Node; }
};
struct fetchAssetByTitleResponse {
    // Empty when the answer has null or no value under "assetByTitle".
    std::optional<Asset> AssetByTitle;
    const std::optional<Asset>& GetAssetByTitle() const { return AssetByTitle; }
};
struct fetchJobResponse {
    // When present it may hold any of the four alternatives, so test for fetchJobNodeJob before
    // reading job fields.
    std::optional<fetchJobNode> Node;
    const std::optional<fetchJobNode>& GetNode() const { return Node; }
};
struct fetchRevisionResponse {
    // A revision's fields are found in the fetchRevisionNodeAssetRevision alternative.
    std::optional<fetchRevisionNode> Node;
    const std::optional<fetchRevisionNode>& GetNode() const { return Node; }
};
struct listAssetsResponse {
    std::vector<Asset> Assets;  // a null element is an empty Asset
    const std::vector<Asset>& GetAssets() const { return Assets; }
};
struct markJobAsFailedResponse {
    Job JobMarkAsFailed;
    const Job& GetJobMarkAsFailed() const { return JobMarkAsFailed; }
};
struct markJobAsSuccessResponse {
    // Named after the answer's key "jobMarkAsFinished", not after the operation.
    Job JobMarkAsFinished;
    const Job& GetJobMarkAsFinished() const { return JobMarkAsFinished; }
};
struct resetJobResponse {
    Job JobReset;
    const Job& GetJobReset() const { return JobReset; }
};
struct searchAssetsResponse {
    // Size and positions match the server's list, so check each entry before use.
    std::vector<std::optional<Asset>> Assets;  // a null element is absent
    const std::vector<std::optional<Asset>>& GetAssets() const { return Assets; }
};
struct updateAssetResponse {
    Asset AssetUpdate;
    const Asset& GetAssetUpdate() const { return AssetUpdate; }
};
struct jobAddFilesResponse {
    // addJobFiles moves this record out to its caller, who never sees the response wrapper.
    Job JobAddFiles;
    const Job& GetJobAddFiles() const { return JobAddFiles; }
};
struct assetAddRevisionResponse {
    Revision AssetAddRevision;
    const Revision& GetAssetAddRevision() const { return AssetAddRevision; }
};

// Decoders of the answers' "data" objects (exposed for tests).
cornice::Result<void> Decode(const nlohmann::json& data, createAssetResponse& out);
// The overloads differ in the type of out alone, which is how the shared request code finds the
// right one from the record it was given.
cornice::Result<void> Decode(const nlohmann::json& data, createJobResponse& out);
// Fails on an unknown or missing "__typename", but accepts a null node and leaves out.Node empty.
cornice::Result<void> Decode(const nlohmann::json& data, fetchAssetResponse& out);
cornice::Result<void> Decode(const nlohmann::json& data, fetchAssetByTitleResponse& out);
cornice::Result<void> Decode(const nlohmann::json& data, fetchJobResponse& out);
cornice::Result<void> Decode(const nlohmann::json& data, fetchRevisionResponse& out);
// A missing or null list succeeds and leaves Assets as it was; one bad element fails the call and
// none of the list is stored.
cornice::Result<void> Decode(const nlohmann::json& data, listAssetsResponse& out);
cornice::Result<void> Decode(const nlohmann::json& data, markJobAsFailedResponse& out);
cornice::Result<void> Decode(const nlohmann::json& data, markJobAsSuccessResponse& out);
cornice::Result<void> Decode(const nlohmann::json& data, resetJobResponse& out);
cornice::Result<void> Decode(const nlohmann::json& data, searchAssetsResponse& out);
cornice::Result<void> Decode(const nlohmann::json& data, updateAssetResponse& out);
cornice::Result<void> Decode(const nlohmann::json& data, jobAddFilesResponse& out);
// Decodes a Revision, not an Asset, from "assetAddRevision".
cornice::Result<void> Decode(const nlohmann::json& data, assetAddRevisionResponse& out);

// ---- Operations ----

using cornice::contextfill::Context;

// The client is taken by non-const reference and used during the call; nothing here keeps it
// afterwards.
OperationResult<createAssetResponse> createAsset(const Context& ctx, GraphQLCLient& client,
                                                 const std::string& asset_name);
OperationResult<createJobResponse> createJob(const Context& ctx, GraphQLCLient& client,
                                             const std::string& name,
                                             const std::string& revisionId);
OperationResult<fetchAssetResponse> fetchAsset(const Context& ctx, GraphQLCLient& client,
                                               const std::string& id);
OperationResult<fetchAssetByTitleResponse> fetchAssetByTitle(const Context& ctx,
                                                             GraphQLCLient& client,
                                                             const std::string& asset_name);
OperationResult<fetchJobResponse> fetchJob(const Context& ctx, GraphQLCLient& client,
                                           const std::string& id);
OperationResult<fetchRevisionResponse> fetchRevision(const Context& ctx, GraphQLCLient& client,
                                                     const std::string& revision_id);
// Sends no variables, so the caller has no way to narrow or page the list from here.
OperationResult<listAssetsResponse> listAssets(const Context& ctx, GraphQLCLient& client);
OperationResult<markJobAsFailedResponse> markJobAsFailed(const Context& ctx, GraphQLCLient& client,
                                                         const std::string& id,
                                                         const std::string& message);
OperationResult<markJobAsSuccessResponse> markJobAsSuccess(const Context& ctx,
                                                           GraphQLCLient& client,
                                                           const std::string& id,
                                                           const std::string& message);
OperationResult<resetJobResponse> resetJob(const Context& ctx, GraphQLCLient& client,
                                           const std::string& id);
// Pass std::nullopt to send a null search; an empty string is sent as an empty string.
OperationResult<searchAssetsResponse> searchAssets(const Context& ctx, GraphQLCLient& client,
                                                   const std::optional<std::string>& search);
OperationResult<updateAssetResponse> updateAsset(const Context& ctx, GraphQLCLient& client,
                                                 const std::string& asset_id,
                                                 const std::string& new_name);

// Uploads: files[i] replaces "variables.files.<i>.file"; the arguments are not checked.
cornice::Result<Job> addJobFiles(const Context& ctx, GraphQLCLient& client, const JobUUID& jobId,
                                 const std::vector<ContentReader>& files);
// The files' Readers are borrowed and must stay alive for the whole call. The dependencies are
// sent in the given order, and an empty vector is allowed.
cornice::Result<Revision> addAssetRevision(const Context& ctx, GraphQLCLient& client,
                                           const AssetUUID& assetID,
                                           const std::string& revisionMessage,
                                           const std::vector<ContentReader>& files,
                                           const std::vector<AssetUUID>& dependencies);

}  // namespace services::cubbo
