#include "services/appconfig/stored_token_service.h"

#include <memory>
#include <utility>

#include "cornice/idam/oauth2.h"
#include "cornice/idam/token.h"
#include "cornice/idam/token_source.h"
#include "cornice/log/logger.h"
#include "services/appconfig/token_file.h"

namespace services::appconfig {

namespace {

using cornice::idam::OAuthToken;

// Renews the stored sign-in's access token and saves every renewal to the token file, so that
// the next program uses the new tokens: a server that rotates refresh tokens retires the one
// the file held as soon as it has been used.
//
// Other programs (the daemon, other commands) renew the same sign-in and write the same file.
// Before each renewal the file is read again: a record another program wrote since is newer
// than ours and is taken over (its access token may still be valid, and its refresh token is
// the current one). A renewal is saved only when the file still holds what this source last
// read or wrote, so a newer record is never replaced by an older one; a failed renewal writes
// nothing. A file that cannot be read or written leaves the tokens in memory only.
//
// Not synchronised: used beneath a ReuseTokenSource, which runs one renewal at a time.
class StoredTokenSource : public cornice::idam::TokenSource {
  public:
    StoredTokenSource(cornice::idam::Token stored,
                      std::shared_ptr<cornice::http::HttpClient> client)
        : current_(stored), inFile_(std::move(stored)), client_(std::move(client)) {}

    cornice::Result<OAuthToken> Token() override {
        if (TakeOverNewerFile() && current_.asOAuth2Token().Valid())
            return current_.asOAuth2Token();
        auto renewed = RefreshCurrent();
        if (!renewed && renewed.error().Is(cornice::idam::kTokenRefusedTag) &&
            TakeOverNewerFile()) {
            // Another program used our refresh token first and has saved what it got since.
            if (current_.asOAuth2Token().Valid()) return current_.asOAuth2Token();
            renewed = RefreshCurrent();
        }
        if (!renewed) return renewed.error();
        current_.AccessToken = renewed->AccessToken;
        current_.TokenType = renewed->TokenType;
        current_.RefreshToken = renewed->RefreshToken;
        current_.Expiry = renewed->Expiry;
        SaveCurrent();
        return renewed;
    }

  private:
    // Takes the file's record when it differs from what this source last read or wrote.
    bool TakeOverNewerFile() {
        auto onDisk = ReadTokenFromConfig();
        if (!onDisk || *onDisk == inFile_) return false;
        inFile_ = std::move(*onDisk);
        current_ = inFile_;
        return true;
    }

    cornice::Result<OAuthToken> RefreshCurrent() {
        // The client settings come from the record, which a newer file may have changed; the
        // client-authentication style found for the token URL is kept across renewals.
        config_.ClientID = current_.ClientID;
        config_.ClientSecret = current_.ClientSecret;
        config_.Endpoint = cornice::idam::Endpoint{current_.AuthURL, current_.TokenURL,
                                                   cornice::idam::AuthStyleAutoDetect};
        return cornice::idam::Refresh(*client_, config_, current_.RefreshToken);
    }

    void SaveCurrent() {
        auto onDisk = ReadTokenFromConfig();
        if (!onDisk || !(*onDisk == inFile_)) {
            // Written or removed by someone else meanwhile: theirs is the newer word.
            cornice::log::Debug("renewed sign-in not saved: the token file changed meanwhile");
            return;
        }
        if (auto written = WriteTokenToConfig(current_); !written) {
            // The renewed tokens still serve this program; the error names the file, no secret.
            cornice::log::Debug("renewed sign-in not saved", {cornice::log::Err(written.error())});
            return;
        }
        inFile_ = current_;
    }

    cornice::idam::Token current_;  // the newest tokens this source knows
    cornice::idam::Token inFile_;   // what the token file held when last read or written here
    cornice::idam::OAuth2Config config_;
    std::shared_ptr<cornice::http::HttpClient> client_;
};

}  // namespace

cornice::Result<std::shared_ptr<services::cubbo::CubboService>> ServiceWithStoredToken(
    const std::string& serverURL, std::shared_ptr<cornice::http::HttpClient> client) {
    auto token = ReadTokenFromConfig();
    if (!token) return token.error();
    // Renewals go out through the same client as the authorised requests (and its limits).
    auto base = client ? std::move(client) : cornice::http::NewCurlHttpClient();
    OAuthToken initial = token->asOAuth2Token();
    auto renewing = std::make_shared<cornice::idam::ReuseTokenSource>(
        std::move(initial), std::make_shared<StoredTokenSource>(std::move(*token), base));
    services::cubbo::GraphQLOptions options;
    options.BaseURL = serverURL;
    options.Client = cornice::idam::NewAuthorizingClient(std::move(renewing), std::move(base));
    return services::cubbo::NewCubboService(options);
}

}  // namespace services::appconfig
