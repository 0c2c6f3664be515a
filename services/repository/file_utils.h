#pragma once

// The file store of a working copy: transfers into and out of the content store
// (join(contentDir(), sha) per content, see repo.h) and the helpers around it.
//
// An entry is present exactly when regularFileExists(path) is true, so transfers never leave
// an incomplete file under their destination name: they write to a temporary file in the
// destination's folder and rename it into place only when the content is complete; on any
// failure the temporary file is removed and the destination is as it was.

#include <string>

#include "cornice/core/http_client.h"
#include "cornice/core/result.h"
#include "services/repository/repo.h"
#include "services/repository/transfer_progress.h"

namespace services::repository {

// Tag of the "bad status: %s" error of a download.
inline constexpr std::string_view kErrBadStatus = "file_utils.bad_status";

// GET url with client (no credentials, redirects followed, no time limit) and store the body
// at filePath when the final status is exactly 200; creates missing folders (0755). Any other
// status fails with "bad status: <code> <reason>". Each chunk's bytes are added to progress
// (when given); a cancel there ends the download with nothing left at filePath.
cornice::Result<void> downloadFile(cornice::http::HttpClient& client, const std::string& filePath,
                                   const std::string& url, ProgressCounter* progress = nullptr);

// The same with a fresh plain client (for callers that make a single transfer).
cornice::Result<void> downloadFile(const std::string& filePath, const std::string& url);

// Replaces dstPath with a copy of srcPath (creating missing folders, 0755; the new file is
// 0666 before the mask). A source that cannot be opened, or a cancel through progress, leaves
// dstPath untouched.
cornice::Result<void> copyFileContent(const std::string& dstPath, const std::string& srcPath,
                                      ProgressCounter* progress = nullptr);

// True when filePath (following links) is a regular file; any error gives false.
bool regularFileExists(const std::string& filePath);

// SHA-256 of the file's content, streamed, as 64 lowercase hex characters.
cornice::Result<FileSha256> getFileHash(const std::string& name);

}  // namespace services::repository
