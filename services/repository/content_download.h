#pragma once

// One content downloaded into its place: the body streams into a temporary file beside the
// destination (and, when asked, into a second one) while its SHA-256 is computed, and both are
// put in place only once the whole body is there and is the content listed.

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
        FilePlace dst, std::string_view expectedSha256, ProgressCounter* progress,
        bool replacesNothing, std::optional<FilePlace> alsoInto);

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
                    ProgressCounter* progress);

    cornice::Result<void> Receive(std::string_view chunk);
    cornice::Result<void> Write(std::string_view data);
    cornice::Result<void> Flush();

    TempFile tmp_;
    std::optional<TempFile> copy_;
    const std::string expectedSha256_;
    ProgressCounter* const progress_;
    std::optional<std::string> badStatus_;  // status text of a final answer other than 200
    Sha256Stream sha_;
    std::uint64_t received_ = 0;
    // libcurl hands a body over in pieces: small ones are gathered into one write.
    std::string pending_;
};

}  // namespace services::repository
