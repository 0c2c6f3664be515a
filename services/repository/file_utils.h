#pragma once

// The file store of a working copy: transfers into and out of the content store
// (join(contentDir(), sha) per content, see repo.h) and the helpers around it.
//
// An entry is present exactly when regularFileExists(path) is true, so transfers never leave
// an incomplete file under their destination name: they write to a temporary file in the
// destination's folder and rename it into place only when the content is complete; on any
// failure the temporary file is removed and the destination is as it was.

#include <cstdint>
#include <functional>
#include <string>

#include "cornice/core/http_client.h"
#include "cornice/core/result.h"
#include "services/repository/repo.h"

namespace services::repository {

// Called while a transfer runs with the bytes done so far and the total (0 when unknown).
// Returning false cancels the transfer, which then fails with an error tagged
// kErrTransferCancelled and leaves nothing at the destination.
using TransferProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::string_view kErrTransferCancelled = "file_utils.cancelled";
// Tag of the "bad status: %s" error of a download.
inline constexpr std::string_view kErrBadStatus = "file_utils.bad_status";

// GET url with client (no credentials, redirects followed, no time limit) and store the body
// at filePath when the final status is exactly 200; creates missing folders (0755). Any other
// status fails with "bad status: <code> <reason>".
cornice::Result<void> downloadFile(cornice::http::HttpClient& client, const std::string& filePath,
                                   const std::string& url, const TransferProgress& progress = {});

// The same with a fresh plain client (for callers that make a single transfer).
cornice::Result<void> downloadFile(const std::string& filePath, const std::string& url);

// Replaces dstPath with a copy of srcPath (creating missing folders, 0755; the new file is
// 0666 before the mask). A source that cannot be opened leaves dstPath untouched.
cornice::Result<void> copyFileContent(const std::string& dstPath, const std::string& srcPath,
                                      const TransferProgress& progress = {});

// True when filePath (following links) is a regular file; any error gives false.
bool regularFileExists(const std::string& filePath);

// SHA-256 of the file's content, streamed, as 64 lowercase hex characters.
cornice::Result<FileSha256> getFileHash(const std::string& name);

}  // namespace services::repository
