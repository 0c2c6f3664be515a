#include "services/repository/sha256_stream.h"

#include <openssl/evp.h>

namespace services::repository {

void Sha256Stream::Free::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(std::string_view data) {
    if (ok_) ok_ = EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) == 1;
}

cornice::Result<std::string> Sha256Stream::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) {
        return cornice::Error("sha256: the digest failed");
    }
    ok_ = false;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

bool SameSha256(std::string_view computed, std::string_view listed) {
    if (computed.size() != listed.size()) return false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        char c = listed[i];
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (c != computed[i]) return false;
    }
    return true;
}

}  // namespace services::repository
