#pragma once

// The downloads of one operation (a clone, an update, fetching artifacts): one kept-alive HTTP
// client for all of them, and a running count of files and bytes for a progress display.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cornice/core/http_client.h"
#include "cornice/core/result.h"

namespace services::repository {

struct TransferCounts {
    std::int64_t filesDone = 0;
    std::int64_t bytesDone = 0;  // including the part of the file now being transferred
};

// Called on the caller's thread as transfers progress; may be empty.
using ProgressFunc = std::function<void(const TransferCounts&)>;

class DownloadSession {
  public:
    explicit DownloadSession(ProgressFunc progress = {});

    // downloadFile through the session's client, counting the file and its bytes.
    cornice::Result<void> Download(const std::string& filePath, const std::string& url);

    // Counts a file written by other means (a copy out of the content store).
    void CountFile(std::int64_t bytes);

  private:
    std::shared_ptr<cornice::http::HttpClient> client_;
    ProgressFunc progress_;
    TransferCounts done_;
};

}  // namespace services::repository
