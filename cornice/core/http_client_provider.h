#pragma once

#include <memory>

#include "cornice/contextfill/context.h"
#include "cornice/core/http_client.h"

namespace cornice::http {

// Anything that can hand out an authorised HTTP client (a user token, a service token).
class HttpClientProvider {
public:
    virtual ~HttpClientProvider() = default;
    virtual std::shared_ptr<HttpClient> Client(const contextfill::Context& ctx) const = 0;
};

}  // namespace cornice::http
