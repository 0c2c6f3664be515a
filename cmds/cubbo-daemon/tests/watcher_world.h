#pragma once

// The world of a watcher test: a reference server of its own, a home folder with (or without)
// a token for it, working copies cloned into the assets folder, and a watcher whose callbacks
// and printed errors are recorded pass by pass.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmds/cubbo-daemon/cubbo_service_start.h"
#include "cmds/cubbo-daemon/local_assets.h"
#include "cmds/cubbo-daemon/repo_watcher.h"
#include "devserver/testsupport/dev_server.h"
#include "services/repository/clone.h"
#include "services/repository/rebase.h"

namespace cubbo_daemon::testing {

namespace fs = std::filesystem;

// What one pass did.
struct PassRecord {
    std::vector<std::string> notified;  // NotifyOutdated names, in order
    int refreshes = 0;                  // NotifyAssetListModified calls
    int servicesBuilt = 0;              // StartService calls
    std::string printed;                // standard output of the pass
};

class WatcherWorld {
  public:
    explicit WatcherWorld(bool withToken = true)
        : server_(cubbo::testsupport::DevServer::Start()),
          home_(withToken ? server_->TokenJson() : std::string()) {
        auto dir = localAssetsDir();
        if (!dir) throw std::runtime_error(dir.error().message());
        assetsDir_ = *dir;
        watcher.NotifyOutdated = [this](const std::string& name) {
            current_.notified.push_back(name);
        };
        watcher.NotifyAssetListModified = [this] { ++current_.refreshes; };
        ServiceStarter real = watcher.StartService;
        watcher.StartService = [this, real](const std::string& url) {
            ++current_.servicesBuilt;
            return real(url);
        };
    }

    const std::string& url() const { return server_->url(); }
    const std::string& assetsDir() const { return assetsDir_; }
    std::string pathOf(const std::string& name) const {
        return (fs::path(assetsDir_) / name).string();
    }

    // Adds a revision with one file whose content is `content` to asset `title`; returns its id.
    std::string Seed(const std::string& title, const std::string& content) {
        std::string dir = cubbo::testsupport::MakeTempDir("watcher-seed-");
        std::ofstream(fs::path(dir) / "model.txt") << content;
        std::string revision = server_->Seed(title, dir);
        cubbo::testsupport::RemoveAll(dir);
        return revision;
    }

    // Creates an asset that has no revision at all.
    void CreateEmptyAsset(const std::string& title) {
        auto created = service().CreateAsset(title);
        if (!created) throw std::runtime_error(created.error().message());
    }

    // A working copy of the asset's latest revision in the assets folder, named after it (or
    // in the folder `folder` of the assets folder).
    void Clone(const std::string& title) { Clone(title, service()); }
    void Clone(const std::string& title, const std::string& folder) {
        Clone(title, service(), folder);
    }

    // The same, through the server at `serverURL` (a proxy in front of the world's server),
    // which the working copy records as its server.
    void CloneVia(const std::string& title, const std::string& serverURL) {
        auto via = startCubboService(serverURL);
        if (!via) throw std::runtime_error(via.error().message());
        Clone(title, **via);
    }

    // Brings a working copy up to date the way another program would.
    void RebaseElsewhere(const std::string& name) {
        auto repo = services::repository::OpenRepo(pathOf(name));
        if (!repo) throw std::runtime_error(repo.error().message());
        auto rebased =
            services::repository::Rebase(*repo, service(), services::repository::HardSwitch);
        if (!rebased) throw std::runtime_error(rebased.error().message());
    }

    // One pass as the loop runs it, recorded.
    PassRecord Pass() {
        current_ = PassRecord{};
        ::testing::internal::CaptureStdout();
        watcher.RunPass();
        current_.printed = ::testing::internal::GetCapturedStdout();
        return current_;
    }

    // (name, base, remote) of every entry, in list order.
    std::vector<std::vector<std::string>> Rows() const {
        std::vector<std::vector<std::string>> rows;
        for (const LocalAsset& a : watcher.Assets()) {
            rows.push_back({a.Name, a.LocalBaseRevision, a.RemoteRevision});
        }
        return rows;
    }

    RepoWatcher watcher;

  private:
    void Clone(const std::string& title, const services::cubbo::CubboService& through,
               const std::string& folder = "") {
        auto repo = services::repository::Clone(pathOf(folder.empty() ? title : folder), through,
                                                services::repository::FromAssetTitle(title));
        if (!repo) throw std::runtime_error("clone " + title + ": " + repo.error().message());
    }

    services::cubbo::CubboService& service() {
        if (!service_) {
            auto built = startCubboService(server_->url());
            if (!built) throw std::runtime_error(built.error().message());
            service_ = *built;
        }
        return *service_;
    }

    std::unique_ptr<cubbo::testsupport::DevServer> server_;
    cubbo::testsupport::ScopedHome home_;
    std::string assetsDir_;
    std::shared_ptr<services::cubbo::CubboService> service_;
    PassRecord current_;
};

}  // namespace cubbo_daemon::testing
