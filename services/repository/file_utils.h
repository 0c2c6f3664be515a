#pragma once

// The file store of a working copy: transfers into and out of the content store
// (join(contentDir(), sha) per content, see repo.h) and the helpers around it.
//
// An entry is present exactly when regularFileExists(path) is true, so transfers never leave
// an incomplete file under their destination name: they write to a temporary file in the
// destination's folder and rename it into place only when the content is complete (and, for a
// download, is the content the server listed); on any failure the temporary file is removed and
// the destination is as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cornice/core/http_client.h"
#include "cornice/core/result.h"
#include "services/repository/confined_dir.h"
#include "services/repository/readable_file.h"
#include "services/repository/repo.h"
#include "services/repository/transfer_progress.h"

namespace services::repository {

// Tag of the "bad status: %s" error of a download.
inline constexpr std::string_view kErrBadStatus = "file_utils.bad_status";
// Tag of a download whose content is not the one it must be (wrong or cut short).
inline constexpr std::string_view kErrContentMismatch = "file_utils.content_mismatch";
// Tag of a snapshot of a working file that changed while it was copied (a program still
// writing to it): the server is not to blame, and the same command succeeds once it is done.
inline constexpr std::string_view kErrChangedWhileCopied = "file_utils.changed_while_copied";

class Sha256Stream;

// Compares what was transferred (its digest so far, and its length for the error) with what it
// must be: fails tagged kErrContentMismatch unless the digest is expectedSha256.
cornice::Result<void> CheckContent(Sha256Stream& sha, std::string_view expectedSha256,
                                   std::uint64_t bytes);

// GET url with client (no credentials, redirects followed, no time limit) and store the body at
// dst when the final status is exactly 200 and the body's SHA-256, computed while it streams, is
// expectedSha256 (hexadecimal, either case). Any other status fails with "bad status: <code>
// <reason>"; other content fails tagged kErrContentMismatch. Each chunk's bytes are added to
// progress (when given); a cancel there ends the download. Every failure leaves dst as it was.
// replacesNothing: dst was found missing just before (see TempFile::CreateForMissing).
// alsoInto, when given, is a second place the body is written to while it streams (a fresh
// clone's working file, found missing just before): it is put in place right after dst, and
// like dst only once the content is verified.
cornice::Result<void> downloadFile(cornice::http::HttpClient& client, FilePlace dst,
                                   const std::string& url, std::string_view expectedSha256,
                                   ProgressCounter* progress = nullptr,
                                   bool replacesNothing = false,
                                   std::optional<FilePlace> alsoInto = std::nullopt);

// The same for a path outside any working tree (the content store), creating missing folders
// (0755); without a client, a fresh plain one is used.
cornice::Result<void> downloadFile(cornice::http::HttpClient& client, const std::string& filePath,
                                   const std::string& url, std::string_view expectedSha256,
                                   ProgressCounter* progress = nullptr);
cornice::Result<void> downloadFile(const std::string& filePath, const std::string& url,
                                   std::string_view expectedSha256);

struct CopyOptions {
    // Counts the bytes copied; a cancel there ends the copy.
    ProgressCounter* progress = nullptr;
    // When set, the copy must have this SHA-256 (checked while copying, before the rename):
    // snapshots of working files, which the user may change at any moment.
    std::optional<std::string> expectedSha256;
    // The copy takes the source's permission bits. Otherwise a copy that replaces a file takes
    // the bits of the file it replaces, and a new one 0666 before the process's mask.
    bool sourceMode = false;
    // The destination was found missing just before: no look-up of the bits of a file the copy
    // would replace.
    bool replacesNothing = false;
};

// Replaces dst with a copy of srcPath. A source that cannot be opened, a cancel or another
// content than the expected one leave dst as it was.
cornice::Result<void> copyFileContent(FilePlace dst, const std::string& srcPath,
                                      const CopyOptions& options = {});

// The same for a path outside any working tree, creating missing folders (0755).
cornice::Result<void> copyFileContent(const std::string& dstPath, const std::string& srcPath,
                                      const CopyOptions& options = {});

// True when filePath (following links) is a regular file; any error gives false.
bool regularFileExists(const std::string& filePath);

// SHA-256 of the file's content, streamed, as 64 lowercase hex characters.
cornice::Result<FileSha256> getFileHash(const std::string& name);
// The same for a file already open (name is for messages).
cornice::Result<FileSha256> hashFile(const ReadableFile& file, const std::string& name);

}  // namespace services::repository
