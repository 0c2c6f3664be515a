// demo_world: a reference server with working copies of its assets in a temporary home, for
// screenshots and the idle benchmark.
//
//   demo_world [--current N] [--outdated N] [--names A,B,...] [--copies N]
//
// Starts the reference server, writes a token for it into a fresh home folder, seeds assets and
// clones them into the home's assets folder; the outdated ones get a newer revision on the
// server afterwards. --copies adds N more working copies of one further asset ("Shared 1" to
// "Shared N"): many working copies without seeding as many assets. Prints "HOME=<path>" and waits
// until its standard input closes, then stops the server and removes the folders.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cmds/cubbo-daemon/cubbo_service_start.h"
#include "cmds/cubbo-daemon/local_assets.h"
#include "devserver/testsupport/dev_server.h"
#include "services/repository/clone.h"

namespace fs = std::filesystem;

namespace {

std::string seed(const cubbo::testsupport::DevServer& server, const std::string& title,
                 const std::string& content) {
    std::string dir = cubbo::testsupport::MakeTempDir("demo-seed-");
    std::ofstream(fs::path(dir) / "model.txt") << content;
    std::string revision = server.Seed(title, dir);
    cubbo::testsupport::RemoveAll(dir);
    return revision;
}

}  // namespace

int main(int argc, char** argv) {
    int current = 1;
    int outdated = 1;
    int copies = 0;
    std::vector<std::string> names;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--current")
            current = std::stoi(argv[i + 1]);
        else if (arg == "--outdated")
            outdated = std::stoi(argv[i + 1]);
        else if (arg == "--copies")
            copies = std::stoi(argv[i + 1]);
        else if (arg == "--names") {
            std::stringstream list(argv[i + 1]);
            for (std::string name; std::getline(list, name, ',');) names.push_back(name);
        }
    }
    try {
        auto server = cubbo::testsupport::DevServer::Start();
        cubbo::testsupport::ScopedHome home(server->TokenJson());
        auto service = cubbo_daemon::startCubboService(server->url());
        auto assets = cubbo_daemon::localAssetsDir();
        if (!service || !assets) throw std::runtime_error("no service or assets folder");
        const int total = current + outdated;
        for (int i = 0; i < total; ++i) {
            std::string title =
                i < static_cast<int>(names.size()) ? names[i] : "Asset " + std::to_string(i + 1);
            seed(*server, title, title + " 1");
            auto repo = services::repository::Clone((fs::path(*assets) / title).string(), **service,
                                                    services::repository::FromAssetTitle(title));
            if (!repo) throw std::runtime_error("clone " + title + ": " + repo.error().message());
            if (i >= current) seed(*server, title, title + " 2");
        }
        if (copies > 0) seed(*server, "Shared", "Shared 1");
        for (int i = 1; i <= copies; ++i) {
            const std::string name = "Shared " + std::to_string(i);
            auto repo = services::repository::Clone((fs::path(*assets) / name).string(), **service,
                                                    services::repository::FromAssetTitle("Shared"));
            if (!repo) throw std::runtime_error("clone " + name + ": " + repo.error().message());
        }
        std::cout << "HOME=" << home.path() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    } catch (const std::exception& e) {
        std::cerr << "demo_world: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
