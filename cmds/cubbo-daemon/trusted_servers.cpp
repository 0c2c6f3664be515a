/*
 * Loads a server list as base URLs and looks a URL up by exact text, so a caller must pass it in
 * the form ServerBaseURL produces.
 */
#include "cmds/cubbo-daemon/trusted_servers.h"

#include <algorithm>
#include <fstream>

#include "services/cubbo/server_url.h"

namespace cubbo_daemon {

std::vector<std::string> ReadTrustedServersFile(const std::string& path) {
    std::vector<std::string> servers;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const std::size_t last = line.find_last_not_of(" \t\r");
        // For "  abc \r", first is 2 and last is 4, so the three characters "abc" are kept.
        servers.push_back(services::cubbo::ServerBaseURL(line.substr(first, last - first + 1)));
    }
    return servers;
}

bool IsTrustedServer(std::string_view baseURL, const std::vector<std::string>& trusted) {
    return std::find(trusted.begin(), trusted.end(), baseURL) != trusted.end();
}

}  // namespace cubbo_daemon
