#include "services/repository/download_session.h"

#include "services/repository/file_utils.h"

namespace services::repository {

DownloadSession::DownloadSession(ProgressFunc progress)
    : client_(cornice::http::NewCurlHttpClient()), progress_(std::move(progress)) {}

cornice::Result<void> DownloadSession::Download(FilePlace dst, const std::string& url,
                                                std::string_view sha256) {
    if (auto downloaded = downloadFile(*client_, std::move(dst), url, sha256, &progress_);
        !downloaded) {
        return downloaded;
    }
    return progress_.FinishFile();
}

cornice::Result<void> DownloadSession::Download(const std::string& filePath,
                                                const std::string& url, std::string_view sha256) {
    if (auto downloaded = downloadFile(*client_, filePath, url, sha256, &progress_); !downloaded) {
        return downloaded;
    }
    return progress_.FinishFile();
}

}  // namespace services::repository
