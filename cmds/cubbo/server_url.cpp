/*
 * Reduces a server URL to its base; the size check comes first because a shorter string would make
 * the subtraction wrap.
 */
#include "cmds/cubbo/server_url.h"

namespace cubbo_cli {

std::string ServerBaseURL(std::string url) {
    const std::string suffix = "/query";
    if (url.size() >= suffix.size() &&
        url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0) {
        url.resize(url.size() - suffix.size());
    }
    return url.empty() ? kDefaultServerURL : url;
}

}  // namespace cubbo_cli
