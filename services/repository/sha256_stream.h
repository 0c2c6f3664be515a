#pragma once

// SHA-256 of a content that arrives in pieces (a download, a copy, a file being read).

#include <optional>
#include <string>
#include <string_view>

#include "cornice/core/result.h"
#include "cornice/platform/sha256.h"

namespace services::repository {

class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void Update(std::string_view data);
    // The digest of everything given so far as 64 lowercase hexadecimal characters; ends the
    // stream.
    cornice::Result<std::string> HexDigest();

  private:
    // Empty once the digest has failed or been taken; the failure is reported by HexDigest.
    std::optional<cornice::platform::Sha256> hash_;
    cornice::Error failure_{"sha256: the digest failed"};
};

// Whether a digest computed here (lowercase hexadecimal) is the one a server listed, compared
// without regard to the case of the letters.
bool SameSha256(std::string_view computed, std::string_view listed);

}  // namespace services::repository
