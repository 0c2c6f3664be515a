/*
 * Turns parsed JSON into the schema's records and writes the two input records as JSON. A record
 * decoder checks that the value is an object, then fills the fields in turn through the jsondecode
 * helpers, handing them the decoder for the elements of a list or for an optional record. In this
 * way DecodeAsset reaches DecodeRevision, and from there the files, dependencies and jobs. The
 * first error is returned at once, and fields decoded before it stay in the output record.
 */
#include "services/cubbo/schema.h"

#include "services/cubbo/json_decode.h"

namespace services::cubbo {

using nlohmann::json;
using namespace jsondecode;

nlohmann::ordered_json ToJSON(const FileRef& ref) {
    // ordered_json keeps insertion order, so "file" is written before "path".
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["file"] = ref.File;
    out["path"] = ref.Path;
    return out;
}

nlohmann::ordered_json ToJSON(const AssetRef& ref) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // The key is "id", although the member is AssetId.
    out["id"] = ref.AssetId;
    return out;
}

cornice::Result<void> DecodeAssetFile(const json& value, AssetFile& out) {
    if (value.is_null()) return cornice::Ok();
    if (auto r = expectObject(value, "File"); !r) return r;
    // The first entry spells out std::pair so that the element type of the list can be deduced;
    // the others convert to it. A new string field needs one more entry here.
    for (auto [key, target] : {std::pair{"id", &out.Id},
                               {"filename", &out.Filename},
                               {"path", &out.Path},
                               {"sha256", &out.Sha256},
                               {"contentType", &out.ContentType},
                               {"url", &out.Url}}) {
        if (auto r = readString(value, key, *target, "File"); !r) return r;
    }
    return cornice::Ok();
}

cornice::Result<void> DecodeJob(const json& value, Job& out) {
    if (value.is_null()) return cornice::Ok();
    if (auto r = expectObject(value, "Job"); !r) return r;
    // Status is read like the plain strings, which compiles as long as a pointer to JobStatus is
    // accepted as a pointer to std::string; a distinct type would need its own call.
    for (auto [key, target] : {std::pair{"id", &out.Id},
                               {"name", &out.Name},
                               {"status", &out.Status},
                               {"output", &out.Output}}) {
        if (auto r = readString(value, key, *target, "Job"); !r) return r;
    }
    return readList(value, "files", out.Files, "Job", DecodeAssetFile);
}

namespace {

cornice::Result<void> decodeDependencyLatest(const json& value,
                                             RevisionDependenciesAssetLatestAssetRevision& out) {
    // Unlike the other decoders this one has no null branch, so a null that got here would go to
    // expectObject.
    if (auto r = expectObject(value, "AssetRevision"); !r) return r;
    return readString(value, "id", out.Id, "AssetRevision");
}

cornice::Result<void> decodeDependency(const json& value, RevisionDependenciesAsset& out) {
    if (value.is_null()) return cornice::Ok();
    if (auto r = expectObject(value, "Asset"); !r) return r;
    if (auto r = readString(value, "id", out.Id, "Asset"); !r) return r;
    if (auto r = readString(value, "title", out.Title, "Asset"); !r) return r;
    return readOptional(value, "latest", out.Latest, decodeDependencyLatest);
}

cornice::Result<void> decodeTag(const json& value, std::string& out) {
    if (value.is_null()) return cornice::Ok();
    // A tag such as the number 7 is an error reported under Asset.tags, while a null tag succeeds
    // and leaves out as it was.
    if (!value.is_string()) return wrongKind("Asset.tags", "a string", value);
    out = value.get<std::string>();
    return cornice::Ok();
}

}  // namespace

cornice::Result<void> DecodeRevision(const json& value, Revision& out) {
    if (value.is_null()) return cornice::Ok();
    if (auto r = expectObject(value, "AssetRevision"); !r) return r;
    if (auto r = readString(value, "id", out.Id, "AssetRevision"); !r) return r;
    if (auto r = readList(value, "files", out.Files, "AssetRevision", DecodeAssetFile); !r) {
        return r;
    }
    if (auto r =
            readList(value, "dependencies", out.Dependencies, "AssetRevision", decodeDependency);
        !r) {
        return r;
    }
    if (auto r = readList(value, "jobs", out.Jobs, "AssetRevision", DecodeJob); !r) return r;
    return readList(value, "artifacts", out.Artifacts, "AssetRevision", DecodeAssetFile);
}

cornice::Result<void> DecodeAsset(const json& value, Asset& out) {
    if (value.is_null()) return cornice::Ok();
    if (auto r = expectObject(value, "Asset"); !r) return r;
    for (auto [key, target] :
         {std::pair{"id", &out.Id}, {"title", &out.Title}, {"category", &out.Category}}) {
        if (auto r = readString(value, key, *target, "Asset"); !r) return r;
    }
    if (auto r = readList(value, "tags", out.Tags, "Asset", decodeTag); !r) return r;
    return readOptional(value, "latest", out.Latest, DecodeRevision);
}

}  // namespace services::cubbo
