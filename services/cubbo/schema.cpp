#include "services/cubbo/schema.h"

#include "services/cubbo/json_decode.h"

namespace services::cubbo {

using nlohmann::json;
using namespace jsondecode;

nlohmann::ordered_json ToJSON(const FileRef& ref) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["file"] = ref.File;
    out["path"] = ref.Path;
    return out;
}

nlohmann::ordered_json ToJSON(const AssetRef& ref) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = ref.AssetId;
    return out;
}

namespace {

// A length in bytes. The schema types it Float, so 11.0 is as good as 11; anything that is no
// whole number of bytes is a broken answer rather than a length to trust.
cornice::Result<void> readByteCount(const json& object, std::string_view key,
                                    std::optional<std::uint64_t>& out, std::string_view record) {
    const json* v = field(object, key);
    if (v == nullptr) return cornice::Ok();
    const std::string where = std::string(record) + "." + std::string(key);
    if (v->is_number_unsigned()) {
        out = v->get<std::uint64_t>();
        return cornice::Ok();
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // 2^64: the first value that no longer fits.
        if (d >= 0 && d < 18446744073709551616.0 &&
            d == static_cast<double>(static_cast<std::uint64_t>(d))) {
            out = static_cast<std::uint64_t>(d);
            return cornice::Ok();
        }
    }
    if (v->is_number()) {
        return cornice::Error("cannot decode " + where +
                              ": expected a whole number of bytes, got " + v->dump());
    }
    return wrongKind(where, "a number", *v);
}

}  // namespace

cornice::Result<void> DecodeAssetFile(const json& value, AssetFile& out) {
    if (value.is_null()) return cornice::Ok();
    if (auto r = expectObject(value, "File"); !r) return r;
    for (auto [key, target] : {std::pair{"id", &out.Id},
                               {"filename", &out.Filename},
                               {"path", &out.Path},
                               {"sha256", &out.Sha256},
                               {"contentType", &out.ContentType},
                               {"url", &out.Url}}) {
        if (auto r = readString(value, key, *target, "File"); !r) return r;
    }
    return readByteCount(value, "size", out.Size, "File");
}

cornice::Result<void> DecodeJob(const json& value, Job& out) {
    if (value.is_null()) return cornice::Ok();
    if (auto r = expectObject(value, "Job"); !r) return r;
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
