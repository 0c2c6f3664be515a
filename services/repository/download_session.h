#pragma once

// The downloads of one operation (a clone, an update, fetching artifacts): one kept-alive HTTP
// client for all of them, and the operation's progress counter.

#include <memory>
#include <string>
#include <string_view>

#include "cornice/core/http_client.h"
#include "cornice/core/result.h"
#include "services/repository/confined_dir.h"
#include "services/repository/transfer_progress.h"

namespace services::repository {

class DownloadSession {
  public:
    explicit DownloadSession(ProgressFunc progress = {});

    // downloadFile through the session's client (so verified against sha256), counting its
    // bytes and, once it is complete, the file.
    cornice::Result<void> Download(FilePlace dst, const std::string& url, std::string_view sha256);
    // The same for a path outside any working tree (the content store).
    cornice::Result<void> Download(const std::string& filePath, const std::string& url,
                                   std::string_view sha256);

    ProgressCounter& progress() { return progress_; }

  private:
    std::shared_ptr<cornice::http::HttpClient> client_;
    ProgressCounter progress_;
};

}  // namespace services::repository
