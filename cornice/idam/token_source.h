#pragma once

// Where an authorised HTTP client gets its tokens from.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cornice/core/http_client.h"
#include "cornice/core/result.h"
#include "cornice/idam/oauth2.h"

namespace cornice::idam {

class TokenSource {
  public:
    virtual ~TokenSource() = default;
    // A valid token, or why none can be had.
    virtual Result<OAuthToken> Token() = 0;
};

// Keeps the last token it obtained and, under its own lock, asks the source beneath only when
// that token is no longer valid (expiry rule). Callers arriving during a renewal wait for it
// and then use the new token, so at most one renewal is in flight. A failed renewal leaves the
// kept token as it was.
class ReuseTokenSource : public TokenSource {
  public:
    ReuseTokenSource(std::optional<OAuthToken> initial, std::shared_ptr<TokenSource> source);
    Result<OAuthToken> Token() override;

  private:
    std::mutex mu_;
    std::optional<OAuthToken> current_;
    std::shared_ptr<TokenSource> source_;
};

// Renews by a refresh request with the refresh token it holds, and holds the new refresh token
// when an answer carries a different one. Not synchronised: use it beneath a ReuseTokenSource.
class RefreshTokenSource : public TokenSource {
  public:
    RefreshTokenSource(std::shared_ptr<const OAuth2Config> config,
                       std::shared_ptr<http::HttpClient> client, std::string refreshToken);
    Result<OAuthToken> Token() override;

  private:
    std::shared_ptr<const OAuth2Config> config_;
    std::shared_ptr<http::HttpClient> client_;
    std::string refreshToken_;
};

// An HTTP client that sends a copy of each request with "Authorization" set to the token's
// type word, one space and its access token, through base. When no token can be had the
// request fails with that error and nothing is sent.
std::shared_ptr<http::HttpClient> NewAuthorizingClient(std::shared_ptr<TokenSource> source,
                                                       std::shared_ptr<http::HttpClient> base);

}  // namespace cornice::idam
