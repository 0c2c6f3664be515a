#pragma once

// SHA-256 of a content that arrives in pieces (a download, a copy, a file being read).

#include <memory>
#include <string>
#include <string_view>

#include "cornice/core/result.h"

struct evp_md_ctx_st;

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
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
    bool ok_ = false;
};

// Whether a digest computed here (lowercase hexadecimal) is the one a server listed, compared
// without regard to the case of the letters.
bool SameSha256(std::string_view computed, std::string_view listed);

}  // namespace services::repository
