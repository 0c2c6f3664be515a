/*
 * Normalises server URLs by trimming the end of the text, without parsing it as a URL.
 */
#include "services/cubbo/server_url.h"

namespace services::cubbo {

namespace {

std::string_view withoutTrailingSlashes(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return url;
}

}  // namespace

std::string BaseURLOrDefault(std::string_view baseURL) {
    // Trimming comes before the empty test, so "/" or "///" selects the default too.
    baseURL = withoutTrailingSlashes(baseURL);
    return baseURL.empty() ? std::string(kDefaultServerURL) : std::string(baseURL);
}

std::string ServerBaseURL(std::string_view url) {
    constexpr std::string_view kQuery = "/query";
    // This has to come before the slashes are trimmed, or "host/query/" would lose its "/query" as
    // well.
    if (url.ends_with(kQuery)) url.remove_suffix(kQuery.size());
    return BaseURLOrDefault(url);
}

std::string QueryEndpoint(std::string_view baseURL) {
    return std::string(withoutTrailingSlashes(baseURL)) + "/query";
}

}  // namespace services::cubbo
