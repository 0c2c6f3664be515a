#include "services/repository/download_session.h"

#include "services/repository/file_utils.h"

namespace services::repository {

DownloadSession::DownloadSession(ProgressFunc progress)
    : client_(cornice::http::NewCurlHttpClient()), progress_(std::move(progress)) {}

cornice::Result<void> DownloadSession::Download(const std::string& filePath,
                                                const std::string& url) {
    if (auto downloaded = downloadFile(*client_, filePath, url, &progress_); !downloaded) {
        return downloaded;
    }
    return progress_.FinishFile();
}

}  // namespace services::repository
