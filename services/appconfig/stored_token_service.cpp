#include "services/appconfig/stored_token_service.h"

#include <utility>

#include "services/appconfig/token_file.h"

namespace services::appconfig {

cornice::Result<std::shared_ptr<services::cubbo::CubboService>> ServiceWithStoredToken(
    const std::string& serverURL, std::shared_ptr<cornice::http::HttpClient> client) {
    auto token = ReadTokenFromConfig();
    if (!token) return token.error();
    services::cubbo::GraphQLOptions options;
    options.BaseURL = serverURL;
    options.Token = std::move(*token);
    options.Client = std::move(client);
    return services::cubbo::NewCubboService(options);
}

}  // namespace services::appconfig
