#pragma once

// The records of the Cubbo schema as the client reads them. Each field is filled from the JSON
// key of the same name (lower camel case); a missing key or null leaves it empty (empty string,
// empty list, absent record). Records that the schema's documents name by their position
// (AssetLatestAssetRevision, RevisionFilesFile, ...) are the fragment records themselves.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cornice/core/result.h"
#include "services/cubbo/identifiers.h"

namespace services::cubbo {

// GraphQL type File.
struct AssetFile {
    std::string Id;
    std::string Filename;
    std::string Path;  // inside the asset
    std::string Sha256;
    std::string ContentType;
    std::string Url;  // where the content can be downloaded

    const std::string& GetId() const { return Id; }
    const std::string& GetFilename() const { return Filename; }
    const std::string& GetPath() const { return Path; }
    const std::string& GetSha256() const { return Sha256; }
    const std::string& GetContentType() const { return ContentType; }
    const std::string& GetUrl() const { return Url; }
};

// GraphQL type Job.
struct Job {
    std::string Id;
    std::string Name;
    JobStatus Status;
    std::vector<AssetFile> Files;
    std::string Output;

    const std::string& GetId() const { return Id; }
    const std::string& GetName() const { return Name; }
    const JobStatus& GetStatus() const { return Status; }
    const std::vector<AssetFile>& GetFiles() const { return Files; }
    const std::string& GetOutput() const { return Output; }
};

struct RevisionDependenciesAssetLatestAssetRevision {
    std::string Id;

    const std::string& GetId() const { return Id; }
};

// A dependency of a revision (GraphQL type Asset, fewer fields).
struct RevisionDependenciesAsset {
    std::string Id;
    std::string Title;
    std::optional<RevisionDependenciesAssetLatestAssetRevision> Latest;

    const std::string& GetId() const { return Id; }
    const std::string& GetTitle() const { return Title; }
    const std::optional<RevisionDependenciesAssetLatestAssetRevision>& GetLatest() const {
        return Latest;
    }
};

// GraphQL type AssetRevision.
struct Revision {
    std::string Id;
    std::vector<AssetFile> Files;  // the revision's content files
    std::vector<RevisionDependenciesAsset> Dependencies;
    std::vector<Job> Jobs;
    std::vector<AssetFile> Artifacts;  // build results attached to the revision

    const std::string& GetId() const { return Id; }
    const std::vector<AssetFile>& GetFiles() const { return Files; }
    const std::vector<RevisionDependenciesAsset>& GetDependencies() const { return Dependencies; }
    const std::vector<Job>& GetJobs() const { return Jobs; }
    const std::vector<AssetFile>& GetArtifacts() const { return Artifacts; }
};

// GraphQL type Asset.
struct Asset {
    std::string Id;
    std::string Title;
    std::string Category;
    std::vector<std::string> Tags;
    std::optional<Revision> Latest;  // absent while the asset has no revision

    const std::string& GetId() const { return Id; }
    const std::string& GetTitle() const { return Title; }
    const std::string& GetCategory() const { return Category; }
    const std::vector<std::string>& GetTags() const { return Tags; }
    const std::optional<Revision>& GetLatest() const { return Latest; }
};

using AssetLatestAssetRevision = Revision;
using RevisionFilesFile = AssetFile;
using RevisionArtifactsFile = AssetFile;
using RevisionJobsJob = Job;
using JobFilesFile = AssetFile;

// Input records, sent inside variables.
struct FileRef {
    std::string File;  // always empty: the server puts the uploaded file in its place
    std::string Path;  // the Filepath of the uploaded ContentReader
};

struct AssetRef {
    AssetUUID AssetId;
};

nlohmann::ordered_json ToJSON(const FileRef& ref);
nlohmann::ordered_json ToJSON(const AssetRef& ref);

// Decoders of the records from an answer's JSON. A null value leaves the record empty.
cornice::Result<void> DecodeAssetFile(const nlohmann::json& value, AssetFile& out);
cornice::Result<void> DecodeJob(const nlohmann::json& value, Job& out);
cornice::Result<void> DecodeRevision(const nlohmann::json& value, Revision& out);
cornice::Result<void> DecodeAsset(const nlohmann::json& value, Asset& out);

}  // namespace services::cubbo
