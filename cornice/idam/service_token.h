#pragma once

// Credentials of a service that signs in without a user: a permanent authorisation code that
// is exchanged for short-lived access tokens whenever the cached one has expired. No refresh
// token is used; every renewal exchanges the permanent code again.

#include <memory>
#include <string>

#include "cornice/contextfill/context.h"
#include "cornice/core/http_client.h"
#include "cornice/core/http_client_provider.h"
#include "cornice/core/result.h"
#include "cornice/idam/oauth2.h"

namespace cornice::idam {

// The permanent authorisation code issued to a service: a credential, never logged.
class PermanentAuthorizationCode {
  public:
    PermanentAuthorizationCode() = default;
    explicit PermanentAuthorizationCode(std::string code) : code_(std::move(code)) {}
    const std::string& str() const { return code_; }
    bool operator==(const PermanentAuthorizationCode&) const = default;

  private:
    std::string code_;
};

// Holds a lock and a token cache: used by reference, never copied. Authorised clients handed
// out by Client share the cache and the lock with this object and may outlive it.
class ServiceToken : public http::HttpClientProvider {
  public:
    std::string Type;                // "type": kind of credential record; not interpreted
    std::string ClientID;            // "client_id"
    std::string ClientSecret;        // "client_secret": a credential
    PermanentAuthorizationCode PAC;  // "pac"
    std::string AuthURL;             // "auth_url": carried along, not used by the exchange
    std::string TokenURL;            // "token_url"

    ServiceToken();
    ServiceToken(const ServiceToken&) = delete;
    ServiceToken& operator=(const ServiceToken&) = delete;

    // A valid access token: the cached one when it is still valid (an atomic load that never
    // waits behind an exchange), else, under the lock and after checking the cache again, a new
    // one exchanged for the permanent code. A failed exchange leaves the cache as it was and returns the error.
    // Safe to call from several threads at once.
    Result<OAuthToken> Token() const;

    // A new HTTP client that authorises every request with a token from Token(), reused until
    // it expires.
    std::shared_ptr<http::HttpClient> Client(const contextfill::Context& ctx) const override;

    struct Shared;  // the lock, the cached token and the HTTP client of the exchanges

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace cornice::idam
