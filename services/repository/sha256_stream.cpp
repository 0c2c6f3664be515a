/*
 * Lets callers feed pieces without checking each call. The first failure, even one at creation,
 * drops the hash and keeps its error; later pieces are then ignored, and HexDigest returns that
 * error.
 */
#include "services/repository/sha256_stream.h"

#include <utility>

namespace services::repository {

Sha256Stream::Sha256Stream() {
    auto hash = cornice::platform::Sha256::New();
    if (hash) {
        hash_.emplace(std::move(*hash));
    } else {
        failure_ = hash.error();
    }
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(std::string_view data) {
    if (!hash_) return;
    auto updated = hash_->Update(data);
    if (!updated) {
        failure_ = updated.error();
        hash_.reset();
    }
}

cornice::Result<std::string> Sha256Stream::HexDigest() {
    if (!hash_) return failure_;
    auto digest = hash_->Finish();
    // Reset on success too, so a second call returns failure_ with its default message.
    hash_.reset();
    if (!digest) return digest.error();
    return cornice::platform::HexDigest(*digest);
}

bool SameSha256(std::string_view computed, std::string_view listed) {
    if (computed.size() != listed.size()) return false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        char c = listed[i];
        // Folds only the listed side; an uppercase letter in computed never matches.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (c != computed[i]) return false;
    }
    return true;
}

}  // namespace services::repository
