#include "cmds/cubbo-daemon/trusted_servers.h"

#include <fstream>

namespace cubbo_daemon {

std::string NormaliseServerURL(std::string_view url) {
    constexpr std::string_view kQuery = "/query";
    if (url.size() >= kQuery.size() && url.substr(url.size() - kQuery.size()) == kQuery) {
        url.remove_suffix(kQuery.size());
    }
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

std::vector<std::string> ReadTrustedServersFile(const std::string& path) {
    std::vector<std::string> servers;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const std::size_t last = line.find_last_not_of(" \t\r");
        servers.push_back(line.substr(first, last - first + 1));
    }
    return servers;
}

bool IsTrustedServer(std::string_view url, const std::vector<std::string>& trusted) {
    const std::string wanted = NormaliseServerURL(url);
    for (const std::string& server : trusted) {
        if (NormaliseServerURL(server) == wanted) return true;
    }
    return false;
}

}  // namespace cubbo_daemon
