#include "cornice/idam/token_cache.h"

namespace cornice::idam {

// Both sides use sequentially consistent order: a reader's announcement comes before its load
// of the pointer, a Store's new pointer before its count of readers, so a Store that counts no
// reader knows that every reader still to come will load the new pointer.

std::optional<OAuthToken> TokenCache::ValidToken() const {
    readers_.fetch_add(1);
    const OAuthToken* token = current_.load();
    std::optional<OAuthToken> copy;
    if (token != nullptr && token->Valid()) copy = *token;
    readers_.fetch_sub(1);
    return copy;
}

void TokenCache::Store(const OAuthToken& token) {
    auto fresh = std::make_unique<const OAuthToken>(token);
    current_.store(fresh.get());
    if (owned_) retired_.push_back(std::move(owned_));
    owned_ = std::move(fresh);
    if (readers_.load() == 0) retired_.clear();
}

}  // namespace cornice::idam
