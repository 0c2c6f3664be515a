#pragma once

// The GraphQL documents of the fourteen operations, sent character for character. The twelve
// plain ones are a line feed, the operation and the fragments it uses; the two uploads are
// written by hand and keep their own white space.

#include <string>

namespace services::cubbo::documents {

extern const std::string createAsset;
extern const std::string updateAsset;
extern const std::string fetchAsset;
extern const std::string fetchAssetByTitle;
extern const std::string listAssets;
extern const std::string searchAssets;
extern const std::string fetchRevision;
extern const std::string createJob;
extern const std::string fetchJob;
extern const std::string resetJob;
extern const std::string markJobAsSuccess;
extern const std::string markJobAsFailed;
extern const std::string jobAddFiles;
extern const std::string assetAddRevision;

}  // namespace services::cubbo::documents
