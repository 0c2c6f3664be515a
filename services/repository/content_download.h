#pragma once

// One content downloaded into its place: the body streams into a temporary file beside the
// destination (and, when asked, into a second one) while its SHA-256 is computed, and both are
// put in place only once the whole body is there and is the content listed. When the listed
// content has a length, a body that announces another length, or that goes on past it, is
// stopped at once: a server cannot fill the disk with a body that never ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cornice/core/http_client.h"
#include "cornice/core/result.h"
#include "services/repository/confined_dir.h"
#include "services/repository/sha256_stream.h"
#include "services/repository/temp_file.h"
#include "services/repository/transfer_progress.h"

namespace services::repository {

class ContentDownload {
  public:
    // Creates the temporary files. See downloadFile (file_utils.h) for the arguments.
    static cornice::Result<std::unique_ptr<ContentDownload>> Prepare(
        FilePlace dst, std::string_view expectedSha256, std::optional<std::uint64_t> listedSize,
        ProgressCounter* progress, bool replacesNothing, std::optional<FilePlace> alsoInto);

    ~ContentDownload();
    ContentDownload(const ContentDownload&) = delete;
    ContentDownload& operator=(const ContentDownload&) = delete;

    // The plain GET of url whose body comes here: file URLs handed out by the server are
    // fetched as they are, without credentials or extra headers, following redirects. Its
    // callbacks point at this download, which must outlive the exchange.
    cornice::http::Request MakeRequest(const std::string& url);

    // Given how the exchange ended, checks the status and the content and puts the files in
    // place; on any failure they are removed and the destinations stay as they were.
    cornice::Result<void> Finish(cornice::Result<cornice::http::Response> response);

  private:
    ContentDownload(TempFile tmp, std::optional<TempFile> copy, std::string_view expectedSha256,
                    std::optional<std::uint64_t> listedSize, ProgressCounter* progress);

    cornice::Result<void> Receive(std::string_view chunk);
    cornice::Result<void> Write(std::string_view data);
    cornice::Result<void> Flush();

    TempFile tmp_;
    std::optional<TempFile> copy_;
    const std::string expectedSha256_;
    ProgressCounter* const progress_;
    // Most bytes the body may have: the listed length, or no bound when none is listed.
    const std::uint64_t maxBytes_;
    // Why the body is not wanted, given by the answer's head: a final status other than 200, or
    // an announced length other than the listed one. The exchange ends with it.
    std::optional<cornice::Error> unwanted_;
    // The announced length was wrong: the exchange ends without waiting for any of the body.
    bool lengthRefused_ = false;
    Sha256Stream sha_;
    std::uint64_t received_ = 0;
    // libcurl hands a body over in pieces: small ones are gathered into one write.
    std::string pending_;
};

}  // namespace services::repository
