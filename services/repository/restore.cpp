#include "services/repository/restore.h"

#include "services/repository/file_utils.h"

namespace services::repository {

cornice::Result<void> Restore(const Repo& repo, const std::string& filePath) {
    auto key = repo.fileKey(filePath);
    if (!key) return key.error();
    auto entry = repo.BaseIndex.Files.find(*key);
    if (entry == repo.BaseIndex.Files.end()) {
        return cornice::Error("file '" + filePath + "' not in index");
    }
    auto src = repo.contentFilePath(entry->second);
    if (!src) return src.error();
    return copyFileContent(filePath, *src);
}

}  // namespace services::repository
