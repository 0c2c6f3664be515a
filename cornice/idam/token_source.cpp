/*
 * Adds an Authorization header to outgoing requests, using a token obtained at the moment of
 * sending. A request asks the client's token source first; a reusing source answers from its kept
 * token or turns to the source beneath it, which may be one that sends a refresh request. An error
 * at any of these steps travels back up and ends the request before the base client is called.
 */
#include "cornice/idam/token_source.h"

#include <cctype>

namespace cornice::idam {

namespace {

bool IsAuthorizationHeader(const std::string& name) {
    static constexpr std::string_view kName = "authorization";
    if (name.size() != kName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The cast matters because std::tolower is undefined for negative values, which bytes
        // above 0x7F would be where char is signed.
        if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
    }
    return true;
}

class AuthorizingClient : public http::HttpClient {
  public:
    AuthorizingClient(std::shared_ptr<TokenSource> source, std::shared_ptr<http::HttpClient> base)
        : source_(std::move(source)), base_(std::move(base)) {}

    Result<http::Response> Do(const http::Request& request) override {
        auto token = source_->Token();
        if (!token) return token.error();
        // The caller's request stays untouched; the copy carries the one Authorization header.
        http::Request copy = request;
        // Headers are a list, so appending does not replace: without this removal a caller's own
        // "authorization" would go out beside the new one.
        std::erase_if(copy.headers, [](const auto& h) { return IsAuthorizationHeader(h.first); });
        copy.headers.emplace_back("Authorization", token->Type() + " " + token->AccessToken);
        return base_->Do(copy);
    }

  private:
    std::shared_ptr<TokenSource> source_;
    std::shared_ptr<http::HttpClient> base_;
};

}  // namespace

ReuseTokenSource::ReuseTokenSource(std::optional<OAuthToken> initial,
                                   std::shared_ptr<TokenSource> source)
    : current_(std::move(initial)), source_(std::move(source)) {}

Result<OAuthToken> ReuseTokenSource::Token() {
    // Held across the renewal too. If it were released before that call, two callers could both
    // find the token expired and enter the unsynchronised source together.
    std::lock_guard lock(mu_);
    if (current_ && current_->Valid()) return *current_;
    auto fresh = source_->Token();
    // Returns before the assignment, so the next call tries the source again.
    if (!fresh) return fresh.error();
    current_ = *fresh;
    return fresh;
}

RefreshTokenSource::RefreshTokenSource(std::shared_ptr<const OAuth2Config> config,
                                       std::shared_ptr<http::HttpClient> client,
                                       std::string refreshToken)
    : config_(std::move(config)),
      client_(std::move(client)),
      refreshToken_(std::move(refreshToken)) {}

Result<OAuthToken> RefreshTokenSource::Token() {
    auto token = Refresh(*client_, *config_, refreshToken_);
    if (!token) return token.error();
    // The next refresh must send the token from the latest answer, since a server may replace it
    // each time.
    if (token->RefreshToken != refreshToken_) refreshToken_ = token->RefreshToken;
    return token;
}

std::shared_ptr<http::HttpClient> NewAuthorizingClient(std::shared_ptr<TokenSource> source,
                                                       std::shared_ptr<http::HttpClient> base) {
    return std::make_shared<AuthorizingClient>(std::move(source), std::move(base));
}

}  // namespace cornice::idam
