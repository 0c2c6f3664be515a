// demo_world: a reference server with working copies of its assets in a temporary home, for
// screenshots and the idle benchmark.
//
//   demo_world [--current N] [--outdated N] [--names A,B,...] [--copies N] [--slow NAME]
//              [--files N]
//
// Starts the reference server, writes a token for it into a fresh home folder, seeds assets and
// clones them into the home's assets folder; the outdated ones get a newer revision on the
// server afterwards. --copies adds N more working copies of one further asset ("Shared 1" to
// "Shared N"): many working copies without seeding as many assets. With --slow, the asset NAME
// (one of the outdated ones) is cloned through a proxy that answers every request after a
// delay, and its newer revision has --files files (default 1), so that its update takes a
// while. Prints "HOME=<path>" and then reads commands from standard input, one a line:
//
//   stop-proxy   the slow asset's server goes away (its requests are refused from then on)
//
// When standard input closes, it stops the server and removes the folders.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmds/cubbo-daemon/cubbo_service_start.h"
#include "cmds/cubbo-daemon/local_assets.h"
#include "devserver/testsupport/dev_server.h"
#include "services/repository/clone.h"
#include "tests/faults/fault_proxy.h"

namespace fs = std::filesystem;

namespace {

// Seeds a revision of `title` whose files are "model.txt" (content `content`) and, when
// files > 1, "parts/part-<i>.txt".
std::string seed(const cubbo::testsupport::DevServer& server, const std::string& title,
                 const std::string& content, int files = 1) {
    std::string dir = cubbo::testsupport::MakeTempDir("demo-seed-");
    std::ofstream(fs::path(dir) / "model.txt") << content;
    if (files > 1) fs::create_directory(fs::path(dir) / "parts");
    for (int i = 1; i < files; ++i) {
        std::ofstream(fs::path(dir) / "parts" / ("part-" + std::to_string(i) + ".txt"))
            << content << " part " << i << std::string(4000, '.');
    }
    std::string revision = server.Seed(title, dir);
    cubbo::testsupport::RemoveAll(dir);
    return revision;
}

// Clones `title` into the folder `folder` (default: the title) of the assets folder.
void clone(const std::string& assets, const std::string& title, const std::string& serverURL,
           const std::string& folder = "") {
    auto service = cubbo_daemon::startCubboService(serverURL);
    if (!service) throw std::runtime_error(service.error().message());
    auto repo =
        services::repository::Clone((fs::path(assets) / (folder.empty() ? title : folder)).string(),
                                    **service, services::repository::FromAssetTitle(title));
    if (!repo) throw std::runtime_error("clone " + title + ": " + repo.error().message());
}

}  // namespace

int main(int argc, char** argv) {
    int current = 1;
    int outdated = 1;
    int copies = 0;
    int files = 1;
    std::string slow;
    std::vector<std::string> names;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--current") {
            current = std::stoi(argv[i + 1]);
        } else if (arg == "--outdated") {
            outdated = std::stoi(argv[i + 1]);
        } else if (arg == "--copies") {
            copies = std::stoi(argv[i + 1]);
        } else if (arg == "--files") {
            files = std::stoi(argv[i + 1]);
        } else if (arg == "--slow") {
            slow = argv[i + 1];
        } else if (arg == "--names") {
            std::stringstream list(argv[i + 1]);
            for (std::string name; std::getline(list, name, ',');) names.push_back(name);
        }
    }
    try {
        auto server = cubbo::testsupport::DevServer::Start();
        cubbo::testsupport::ScopedHome home(server->TokenJson());
        auto assets = cubbo_daemon::localAssetsDir();
        if (!assets) throw std::runtime_error("no assets folder");
        std::unique_ptr<cubbo::faults::FaultProxy> proxy;
        const int total = current + outdated;
        for (int i = 0; i < total; ++i) {
            std::string title =
                i < static_cast<int>(names.size()) ? names[i] : "Asset " + std::to_string(i + 1);
            seed(*server, title, title + " 1");
            std::string serverURL = server->url();
            if (title == slow) {
                proxy = std::make_unique<cubbo::faults::FaultProxy>(server->url());
                serverURL = proxy->url();
            }
            clone(*assets, title, serverURL);
            if (i >= current) seed(*server, title, title + " 2", title == slow ? files : 1);
        }
        if (copies > 0) seed(*server, "Shared", "Shared 1");
        for (int i = 1; i <= copies; ++i) {
            clone(*assets, "Shared", server->url(), "Shared " + std::to_string(i));
        }
        if (proxy) proxy->SetMode(cubbo::faults::FaultProxy::Mode::Slow);
        std::cout << "HOME=" << home.path() << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "stop-proxy") proxy.reset();
        }
    } catch (const std::exception& e) {
        std::cerr << "demo_world: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
