/*
 * Implements the operations as one pipeline: an input record turns the arguments into JSON
 * variables, the client sends them with a document, and a callback made by responseInto decodes
 * the answer's "data" into a response record owned by the running function. Plain operations share
 * runPlain, while the two uploads also build file references and map entries with uploadRefs and
 * return the inner record or the error. The three node lookups decode through decodeNode, which
 * chooses a variant by "__typename". State lives in locals, so calls share nothing here but the
 * client and context passed in.
 */
#include "services/cubbo/operations.h"

#include "services/cubbo/documents.h"
#include "services/cubbo/json_decode.h"

namespace services::cubbo {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace jsondecode;

// ---- Variables ----

ordered_json createAssetInput::ToJSON() const {
    // The double braces matter: the inner pair starts with a string, so the library builds an
    // object with one key and not an array.
    return ordered_json{{"asset_name", Asset_name}};
}
ordered_json createJobInput::ToJSON() const {
    return ordered_json{{"name", Name}, {"revisionId", RevisionId}};
}
ordered_json fetchAssetInput::ToJSON() const {
    return ordered_json{{"id", Id}};
}
ordered_json fetchAssetByTitleInput::ToJSON() const {
    return ordered_json{{"asset_name", Asset_name}};
}
ordered_json fetchJobInput::ToJSON() const {
    return ordered_json{{"id", Id}};
}
ordered_json fetchRevisionInput::ToJSON() const {
    return ordered_json{{"revision_id", Revision_id}};
}
ordered_json markJobAsFailedInput::ToJSON() const {
    return ordered_json{{"id", Id}, {"message", Message}};
}
ordered_json markJobAsSuccessInput::ToJSON() const {
    return ordered_json{{"id", Id}, {"message", Message}};
}
ordered_json resetJobInput::ToJSON() const {
    return ordered_json{{"id", Id}};
}
ordered_json searchAssetsInput::ToJSON() const {
    // Both branches are made ordered_json because the conditional needs one common type. An absent
    // search gives {"search": null}, while an empty one gives {"search": ""}.
    return ordered_json{{"search", Search ? ordered_json(*Search) : ordered_json(nullptr)}};
}
ordered_json updateAssetInput::ToJSON() const {
    return ordered_json{{"asset_id", Asset_id}, {"new_name", New_name}};
}

namespace {

template <typename T>
ordered_json listToJSON(const std::vector<T>& items) {
    // Starting from array() makes an empty vector come out as []; a default-constructed JSON value
    // would be null.
    ordered_json list = ordered_json::array();
    // Order is kept, which uploads rely on: element i of "files" is the one that the path
    // variables.files.<i>.file points to.
    for (const auto& item : items) list.push_back(cubbo::ToJSON(item));
    return list;
}

}  // namespace

ordered_json jobAddFilesInput::ToJSON() const {
    // New keys are appended in the order they are assigned, so these statements also fix the order
    // of the JSON text.
    ordered_json out = ordered_json::object();
    out["id"] = Id;
    out["files"] = listToJSON(Files);
    return out;
}
ordered_json assetAddRevisionInput::ToJSON() const {
    ordered_json out = ordered_json::object();
    out["id"] = Id;
    out["message"] = Message;
    out["files"] = listToJSON(Files);
    // With no dependencies the key is still written, as an empty list.
    out["dependencies"] = listToJSON(Dependencies);
    return out;
}

// ---- Decoding ----

namespace {

// Decodes the one field of a response record.
template <typename T, typename DecodeField>
cornice::Result<void> decodeData(const json& data, std::string_view key, T& out,
                                 DecodeField decode) {
    // Checked first because a lookup in a non-object finds nothing and would pass for a missing
    // key. Null data therefore fails with "cannot decode data: expected an object, got null".
    if (auto r = expectObject(data, "data"); !r) return r;
    // A missing or null key is a success that leaves out untouched, so callers may get a default
    // record together with an Ok status.
    return readRecord(data, key, out, decode);
}

cornice::Result<void> decodeAssetList(const json& value, std::vector<Asset>& out) {
    // readList looks its list up by key, so the bare value is put back under "assets". This also
    // makes a wrong kind report itself as data.assets.
    json holder = {{"assets", value}};
    return readList(holder, "assets", out, "data", DecodeAsset);
}

cornice::Result<void> decodeOptionalAsset(const json& value, std::optional<Asset>& out) {
    // Needed for list elements, since readList hands nulls to its decoder; readRecord has already
    // filtered them out before calling.
    if (value.is_null()) return cornice::Ok();
    Asset asset;
    // Decoding goes into a local first, so a failure leaves out as it was.
    if (auto r = DecodeAsset(value, asset); !r) return r;
    out = std::move(asset);
    return cornice::Ok();
}

// The variant holding only the type name.
template <typename V>
cornice::Result<void> typenameOnly(const json&, V& out) {
    (void)out;
    return cornice::Ok();
}

// Decodes the node object by its "__typename" into one of four variants, whose order is
// Asset, AssetRevision, File, Job. `decodeFields` fills the one variant that has fields.
template <typename Node, typename VAsset, typename VRevision, typename VFile, typename VJob,
          typename DecodeFields>
cornice::Result<void> decodeNodeObject(const json& value, std::optional<Node>& out,
                                       const std::string& interfaceName,
                                       DecodeFields decodeFields) {
    if (!value.is_object()) return wrongKind(interfaceName, "an object", value);
    std::string typeName;
    if (auto r = readString(value, "__typename", typeName, interfaceName); !r) return r;
    // A missing key, a null and an empty string all end here, because readString leaves typeName
    // empty for the first two.
    if (typeName.empty()) {
        return cornice::Error("response was missing Node.__typename", kMissingTypenameTag);
    }
    // Instantiated once for each variant type, so decodeFields must accept all four. The variant
    // is moved into out after its fields decode, which means a failure leaves out unchanged.
    auto pick = [&](auto variant) -> cornice::Result<void> {
        variant.Typename = typeName;
        if (auto r = decodeFields(value, variant); !r) return r;
        out = Node(std::move(variant));
        return cornice::Ok();
    };
    // The comparison is exact and case-sensitive. These names and the template arguments must stay
    // paired, or a node would be stored as the wrong variant.
    if (typeName == "Asset") return pick(VAsset{});
    if (typeName == "AssetRevision") return pick(VRevision{});
    if (typeName == "File") return pick(VFile{});
    if (typeName == "Job") return pick(VJob{});
    // A type name outside these four fails the whole decode instead of being skipped. For "User"
    // in fetchAsset the text is: unexpected concrete type for fetchAssetNode: "User".
    return cornice::Error(
        "unexpected concrete type for " + interfaceName + ": \"" + typeName + "\"",
        kUnexpectedTypeTag);
}

// Reads "node" of an answer's data; failures are wrapped with the response record's name.
template <typename Node, typename VAsset, typename VRevision, typename VFile, typename VJob,
          typename DecodeFields>
cornice::Result<void> decodeNode(const json& data, std::optional<Node>& out,
                                 const std::string& operation, DecodeFields decodeFields) {
    if (auto r = expectObject(data, "data"); !r) return r;
    const json* node = field(data, "node");
    // No node is a valid answer: out stays empty and the status is Ok, so callers must test the
    // optional as well as the status.
    if (node == nullptr) return cornice::Ok();
    auto r = decodeNodeObject<Node, VAsset, VRevision, VFile, VJob>(*node, out, operation + "Node",
                                                                    decodeFields);
    if (!r)
        return cornice::Error::Wrap("unable to unmarshal " + operation + "Response.Node: ",
                                    r.error());
    return cornice::Ok();
}

// Decodes the fields of a record into the base of a node variant.
template <typename Base>
auto fieldsOf(cornice::Result<void> (*decode)(const json&, Base&)) {
    // The returned callable holds a copy of the function pointer, so it stays usable after
    // fieldsOf returns.
    return [decode](const json& value, auto& variant) -> cornice::Result<void> {
        using V = std::decay_t<decltype(variant)>;
        // The test has to happen at compile time: for a variant not derived from Base the cast
        // below would not compile.
        if constexpr (std::is_base_of_v<Base, V>) {
            return decode(value, static_cast<Base&>(variant));
        } else {
            // Variants without the base keep just their type name, and other fields in the JSON
            // are ignored.
            return cornice::Ok();
        }
    };
}

}  // namespace

cornice::Result<void> Decode(const json& data, createAssetResponse& out) {
    return decodeData(data, "assetCreate", out.AssetCreate, DecodeAsset);
}
cornice::Result<void> Decode(const json& data, createJobResponse& out) {
    return decodeData(data, "jobCreate", out.JobCreate, DecodeJob);
}
// The template arguments must follow the order Asset, AssetRevision, File, Job. DecodeAsset fills
// fetchAssetNodeAsset alone, the one variant derived from Asset.
cornice::Result<void> Decode(const json& data, fetchAssetResponse& out) {
    return decodeNode<fetchAssetNode, fetchAssetNodeAsset, fetchAssetNodeAssetRevision,
                      fetchAssetNodeFile, fetchAssetNodeJob>(data, out.Node, "fetchAsset",
                                                             fieldsOf<Asset>(DecodeAsset));
}
// A null or missing "assetByTitle" leaves the optional empty and still succeeds, which lets
// callers tell no match from an empty record.
cornice::Result<void> Decode(const json& data, fetchAssetByTitleResponse& out) {
    return decodeData(data, "assetByTitle", out.AssetByTitle, decodeOptionalAsset);
}
// An id that belongs to another known type is no error here: the node then holds, say,
// fetchJobNodeFile with its Typename and no job fields.
cornice::Result<void> Decode(const json& data, fetchJobResponse& out) {
    return decodeNode<fetchJobNode, fetchJobNodeAsset, fetchJobNodeAssetRevision, fetchJobNodeFile,
                      fetchJobNodeJob>(data, out.Node, "fetchJob", fieldsOf<Job>(DecodeJob));
}
// The record with fields is Revision, while the type name it is matched by is "AssetRevision".
cornice::Result<void> Decode(const json& data, fetchRevisionResponse& out) {
    return decodeNode<fetchRevisionNode, fetchRevisionNodeAsset, fetchRevisionNodeAssetRevision,
                      fetchRevisionNodeFile, fetchRevisionNodeJob>(
        data, out.Node, "fetchRevision", fieldsOf<Revision>(DecodeRevision));
}
// Null elements reach DecodeAsset here, unlike in searchAssetsResponse, where decodeOptionalAsset
// catches them first.
cornice::Result<void> Decode(const json& data, listAssetsResponse& out) {
    return decodeData(data, "assets", out.Assets, decodeAssetList);
}
cornice::Result<void> Decode(const json& data, markJobAsFailedResponse& out) {
    return decodeData(data, "jobMarkAsFailed", out.JobMarkAsFailed, DecodeJob);
}
// The key says "Finished" although the operation is called markJobAsSuccess; the two names must
// not be aligned by hand.
cornice::Result<void> Decode(const json& data, markJobAsSuccessResponse& out) {
    return decodeData(data, "jobMarkAsFinished", out.JobMarkAsFinished, DecodeJob);
}
cornice::Result<void> Decode(const json& data, resetJobResponse& out) {
    return decodeData(data, "jobReset", out.JobReset, DecodeJob);
}
// Each element is decoded as an optional, so a null keeps its place: [a, null, b] gives three
// entries with the middle one empty.
cornice::Result<void> Decode(const json& data, searchAssetsResponse& out) {
    if (auto r = expectObject(data, "data"); !r) return r;
    return readList(data, "assets", out.Assets, "data", decodeOptionalAsset);
}
cornice::Result<void> Decode(const json& data, updateAssetResponse& out) {
    return decodeData(data, "assetUpdate", out.AssetUpdate, DecodeAsset);
}
cornice::Result<void> Decode(const json& data, jobAddFilesResponse& out) {
    return decodeData(data, "jobAddFiles", out.JobAddFiles, DecodeJob);
}
cornice::Result<void> Decode(const json& data, assetAddRevisionResponse& out) {
    return decodeData(data, "assetAddRevision", out.AssetAddRevision, DecodeRevision);
}

// ---- Operations ----

namespace {

template <typename Response>
GraphQLResponse responseInto(Response& record) {
    GraphQLResponse response;
    // Overload resolution on the record's type picks the matching Decode. The record is captured
    // by reference and must outlive the response object.
    response.Data = [&record](const json& data) { return Decode(data, record); };
    return response;
}

template <typename Response>
OperationResult<Response> runPlain(const Context& ctx, GraphQLCLient& client, std::string opName,
                                   const std::string& document,
                                   std::optional<ordered_json> variables) {
    GraphQLRequest request{document, std::move(variables), std::move(opName)};
    // Built before the response, because the callback writes straight into out.response. The Ok
    // status is a placeholder until the request returns.
    OperationResult<Response> out{Response{}, cornice::Ok()};
    GraphQLResponse response = responseInto(out.response);
    // The outcome is stored and not acted on, so whatever was decoded before a failure is still
    // returned beside the error.
    out.status = client.MakeRequest(ctx, request, response);
    return out;
}

// The file references and the map entries of an upload's files, in list order.
void uploadRefs(const std::vector<ContentReader>& files, std::vector<FileRef>& refs,
                std::vector<std::string>& mapping) {
    // Indexes start at zero whatever the vectors already hold, so both must come in empty. For the
    // first file the entry is variables.files.0.file, which FilesMap turns into {"file-0":
    // ["variables.files.0.file"]}.
    for (std::size_t i = 0; i < files.size(); ++i) {
        refs.push_back(FileRef{"", files[i].Filepath});
        mapping.push_back("variables.files." + std::to_string(i) + ".file");
    }
}

}  // namespace

OperationResult<createAssetResponse> createAsset(const Context& ctx, GraphQLCLient& client,
                                                 const std::string& asset_name) {
    // The response type is spelled out because it appears in no argument and cannot be deduced.
    return runPlain<createAssetResponse>(ctx, client, "createAsset", documents::createAsset,
                                         createAssetInput{asset_name}.ToJSON());
}

OperationResult<createJobResponse> createJob(const Context& ctx, GraphQLCLient& client,
                                             const std::string& name,
                                             const std::string& revisionId) {
    return runPlain<createJobResponse>(ctx, client, "createJob", documents::createJob,
                                       createJobInput{name, revisionId}.ToJSON());
}

OperationResult<fetchAssetResponse> fetchAsset(const Context& ctx, GraphQLCLient& client,
                                               const std::string& id) {
    return runPlain<fetchAssetResponse>(ctx, client, "fetchAsset", documents::fetchAsset,
                                        fetchAssetInput{id}.ToJSON());
}

OperationResult<fetchAssetByTitleResponse> fetchAssetByTitle(const Context& ctx,
                                                             GraphQLCLient& client,
                                                             const std::string& asset_name) {
    return runPlain<fetchAssetByTitleResponse>(ctx, client, "fetchAssetByTitle",
                                               documents::fetchAssetByTitle,
                                               fetchAssetByTitleInput{asset_name}.ToJSON());
}

OperationResult<fetchJobResponse> fetchJob(const Context& ctx, GraphQLCLient& client,
                                           const std::string& id) {
    return runPlain<fetchJobResponse>(ctx, client, "fetchJob", documents::fetchJob,
                                      fetchJobInput{id}.ToJSON());
}

OperationResult<fetchRevisionResponse> fetchRevision(const Context& ctx, GraphQLCLient& client,
                                                     const std::string& revision_id) {
    // The variable is "revision_id" here, not "id" as in the asset and job lookups.
    return runPlain<fetchRevisionResponse>(ctx, client, "fetchRevision", documents::fetchRevision,
                                           fetchRevisionInput{revision_id}.ToJSON());
}

OperationResult<listAssetsResponse> listAssets(const Context& ctx, GraphQLCLient& client) {
    // Passes no variables at all, which is distinct from passing an empty object.
    return runPlain<listAssetsResponse>(ctx, client, "listAssets", documents::listAssets,
                                        std::nullopt);
}

OperationResult<markJobAsFailedResponse> markJobAsFailed(const Context& ctx, GraphQLCLient& client,
                                                         const std::string& id,
                                                         const std::string& message) {
    return runPlain<markJobAsFailedResponse>(ctx, client, "markJobAsFailed",
                                             documents::markJobAsFailed,
                                             markJobAsFailedInput{id, message}.ToJSON());
}

OperationResult<markJobAsSuccessResponse> markJobAsSuccess(const Context& ctx,
                                                           GraphQLCLient& client,
                                                           const std::string& id,
                                                           const std::string& message) {
    return runPlain<markJobAsSuccessResponse>(ctx, client, "markJobAsSuccess",
                                              documents::markJobAsSuccess,
                                              markJobAsSuccessInput{id, message}.ToJSON());
}

OperationResult<resetJobResponse> resetJob(const Context& ctx, GraphQLCLient& client,
                                           const std::string& id) {
    return runPlain<resetJobResponse>(ctx, client, "resetJob", documents::resetJob,
                                      resetJobInput{id}.ToJSON());
}

OperationResult<searchAssetsResponse> searchAssets(const Context& ctx, GraphQLCLient& client,
                                                   const std::optional<std::string>& search) {
    // The optional is handed on as it is, so an absent search and an empty one stay different on
    // the wire.
    return runPlain<searchAssetsResponse>(ctx, client, "searchAssets", documents::searchAssets,
                                          searchAssetsInput{search}.ToJSON());
}

OperationResult<updateAssetResponse> updateAsset(const Context& ctx, GraphQLCLient& client,
                                                 const std::string& asset_id,
                                                 const std::string& new_name) {
    return runPlain<updateAssetResponse>(ctx, client, "updateAsset", documents::updateAsset,
                                         updateAssetInput{asset_id, new_name}.ToJSON());
}

cornice::Result<Job> addJobFiles(const Context& ctx, GraphQLCLient& client, const JobUUID& jobId,
                                 const std::vector<ContentReader>& files) {
    jobAddFilesInput variables{jobId, {}};
    std::vector<std::string> mapping;
    // Must run before ToJSON below, which takes a snapshot of the variables; references added
    // later would be missing from the request.
    uploadRefs(files, variables.Files, mapping);
    GraphQLRequest request{documents::jobAddFiles, variables.ToJSON(), "jobAddFiles"};
    jobAddFilesResponse record;
    GraphQLResponse response = responseInto(record);
    // Unlike the plain operations, a failure drops the record, including anything already decoded
    // into it.
    if (auto r = client.MakeRequestUpload(ctx, request, response, files, mapping); !r) {
        return r.error();
    }
    // The explicit move avoids a copy, as a member of a local is not moved implicitly on return.
    // If "jobAddFiles" was null, this is a default Job and no error.
    return std::move(record.JobAddFiles);
}

cornice::Result<Revision> addAssetRevision(const Context& ctx, GraphQLCLient& client,
                                           const AssetUUID& assetID,
                                           const std::string& revisionMessage,
                                           const std::vector<ContentReader>& files,
                                           const std::vector<AssetUUID>& dependencies) {
    assetAddRevisionInput variables{assetID, revisionMessage, {}, {}};
    std::vector<std::string> mapping;
    uploadRefs(files, variables.Files, mapping);
    // Every id is wrapped in its own AssetRef, in the given order and with duplicates kept.
    for (const auto& dependency : dependencies)
        variables.Dependencies.push_back(AssetRef{dependency});
    GraphQLRequest request{documents::assetAddRevision, variables.ToJSON(), "assetAddRevision"};
    assetAddRevisionResponse record;
    GraphQLResponse response = responseInto(record);
    // The files and mapping run in parallel: entry i of one belongs to entry i of the other, as
    // uploadRefs filled them.
    if (auto r = client.MakeRequestUpload(ctx, request, response, files, mapping); !r) {
        return r.error();
    }
    return std::move(record.AssetAddRevision);
}

}  // namespace services::cubbo
