#include "services/repository/download_session.h"

#include <sys/stat.h>

#include "services/repository/file_utils.h"

namespace services::repository {

DownloadSession::DownloadSession(ProgressFunc progress)
    : client_(cornice::http::NewCurlHttpClient()), progress_(std::move(progress)) {}

cornice::Result<void> DownloadSession::Download(const std::string& filePath,
                                                const std::string& url) {
    TransferProgress onBytes;
    const TransferCounts before = done_;
    if (progress_) {
        onBytes = [this, before](std::uint64_t bytes, std::uint64_t) {
            TransferCounts now = before;
            now.bytesDone += static_cast<std::int64_t>(bytes);
            progress_(now);
            return true;
        };
    }
    auto downloaded = downloadFile(*client_, filePath, url, onBytes);
    if (!downloaded) return downloaded;
    struct stat st {};
    CountFile(::stat(filePath.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0);
    return cornice::Ok();
}

void DownloadSession::CountFile(std::int64_t bytes) {
    done_.filesDone++;
    done_.bytesDone += bytes;
    if (progress_) progress_(done_);
}

}  // namespace services::repository
