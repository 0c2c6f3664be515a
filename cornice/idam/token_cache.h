#pragma once

// The cached access token of a ServiceToken: read by every request, replaced by each exchange.
// Reading takes no lock of any kind, not even the hidden one the standard library's atomic
// shared pointers use, so a request never waits behind an exchange or another reader.

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "cornice/idam/oauth2.h"

namespace cornice::idam {

class TokenCache {
  public:
    TokenCache() = default;
    TokenCache(const TokenCache&) = delete;
    TokenCache& operator=(const TokenCache&) = delete;

    // A copy of the cached token when there is one and it is valid. Any thread, at any time.
    std::optional<OAuthToken> ValidToken() const;

    // Replaces the cached token. Callers serialise their calls (ServiceToken under its lock).
    void Store(const OAuthToken& token);

  private:
    // Readers announce themselves before they load the pointer and leave after their copy is
    // made. A replaced token is kept until a Store finds no reader: one that came later can only
    // have loaded the new pointer.
    mutable std::atomic<int> readers_{0};
    std::atomic<const OAuthToken*> current_{nullptr};
    std::unique_ptr<const OAuthToken> owned_;                 // the one current_ points to
    std::vector<std::unique_ptr<const OAuthToken>> retired_;  // replaced, maybe still being read

    static_assert(std::atomic<int>::is_always_lock_free);
    static_assert(std::atomic<const OAuthToken*>::is_always_lock_free);
};

}  // namespace cornice::idam
