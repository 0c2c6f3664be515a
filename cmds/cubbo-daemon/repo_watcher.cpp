#include "cmds/cubbo-daemon/repo_watcher.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "cmds/cubbo-daemon/cubbo_service_start.h"
#include "cmds/cubbo-daemon/print_error.h"
#include "services/repository/remote_index.h"
#include "services/repository/repo.h"

namespace cubbo_daemon {

namespace fs = std::filesystem;

namespace {

// A folder entry's name as UTF-8 bytes.
std::string nameOf(const fs::directory_entry& entry) {
    auto u8 = entry.path().filename().u8string();
    return std::string(u8.begin(), u8.end());
}

// Names of the entries of dir that are folders themselves (links, even to folders, and files
// are skipped), sorted in byte order. A listing error ends the listing with what was read.
std::vector<std::string> listFolderNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeEc;
        if (it->symlink_status(typeEc).type() == fs::file_type::directory) {
            names.push_back(nameOf(*it));
        }
    }
    // std::string compares with char_traits<char>, which orders bytes as unsigned char.
    std::sort(names.begin(), names.end());
    return names;
}

// Bisection on Name in a list sorted by Name.
const LocalAsset* findByName(const LocalAssets& assets, const std::string& name) {
    auto it =
        std::lower_bound(assets.begin(), assets.end(), name,
                         [](const LocalAsset& a, const std::string& n) { return a.Name < n; });
    if (it == assets.end() || it->Name != name) return nullptr;
    return &*it;
}

// The key of an asset's answer: its server and its id (its title when the id is not known).
std::string answerKey(const std::string& serverURL, const services::repository::Repo& repo) {
    return serverURL + '\n' +
           (repo.AssetID.empty() ? "title " + repo.AssetTitle : "id " + repo.AssetID);
}

}  // namespace

RepoWatcher::RepoWatcher()
    : StartService([](const std::string& serverURL) {
          return startCubboServiceWithTimeLimit(serverURL, kRequestTimeLimit);
      }) {}

cornice::Result<bool> RepoWatcher::UpdateLocalAssetList() {
    auto dir = localAssetsDir();
    if (!dir) return false;  // nothing to list; not an error of the pass

    LocalAssets fresh;
    bool newNameSeen = false;
    for (std::string& name : listFolderNames(*dir)) {
        LocalAsset asset;
        asset.Path = (fs::path(*dir) / fs::path(std::u8string(name.begin(), name.end()))).string();
        {
            std::lock_guard lock(mu_);
            if (const LocalAsset* known = findByName(assets_, name)) {
                asset.LocalBaseRevision = known->LocalBaseRevision;
                asset.RemoteRevision = known->RemoteRevision;
                asset.CheckProblem = known->CheckProblem;
            } else {
                newNameSeen = true;
            }
        }
        asset.Name = std::move(name);
        fresh.push_back(std::move(asset));
    }

    std::lock_guard lock(mu_);
    if (!newNameSeen && fresh.size() == assets_.size()) return false;
    assets_ = std::move(fresh);
    return true;
}

RepoWatcher::CheckResult RepoWatcher::checkOne(const LocalAsset& asset, ServiceCache& services,
                                               AnswerCache& answers) {
    auto repo = repos_.Open(asset.Path);
    if (!repo) {
        PrintError(repo.error());
        return {.problem = DescribeOpenProblem(repo.error())};
    }
    const std::string serverURL = getServerURL(*repo);
    auto cached = services.find(serverURL);
    if (cached == services.end()) {
        auto service = StartService(serverURL);
        if (!service) {
            PrintError(service.error());
            // Nothing cached: the next entry of this server tries again.
            return {.problem = DescribeServerProblem(service.error(), kCheckFailed)};
        }
        cached = services.emplace(serverURL, std::move(*service)).first;
    }
    auto answer = answers.find(answerKey(serverURL, *repo));
    if (answer == answers.end()) {
        auto remote = services::repository::RemoteIndex(*repo, *cached->second);
        cornice::Result<RevisionUUID> latest =
            remote ? cornice::Result<RevisionUUID>(remote->RevisionId)
                   : cornice::Result<RevisionUUID>(remote.error());
        answer = answers.emplace(answerKey(serverURL, *repo), std::move(latest)).first;
    }
    if (!answer->second) {
        PrintError(answer->second.error());
        return {.problem = DescribeServerProblem(answer->second.error(), kCheckFailed)};
    }
    return {.base = repo->BaseIndex.RevisionId, .latest = *answer->second};
}

cornice::Result<bool> RepoWatcher::CheckLocalAssetVersions() {
    // One service per server URL for this pass only: working copies of one server share it
    // (one token read), and the next pass reads the token afresh.
    ServiceCache services;
    // Working copies of one asset on one server share the server's answer within a pass: a
    // copy checked later in the pass learns of a newer revision at the next pass.
    AnswerCache answers;
    // Only the listing step, on this same thread, replaces the list, so the positions of this
    // copy stay valid for the whole pass.
    const LocalAssets assets = Assets();
    std::vector<std::string> paths;
    for (const LocalAsset& asset : assets) paths.push_back(asset.Path);
    repos_.KeepOnly(paths);
    bool changed = false;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const LocalAsset& asset = assets[i];
        std::uint64_t updatesBefore;
        {
            std::lock_guard lock(mu_);
            updatesBefore = updatesMarkedLocked(asset.Path);
        }
        const CheckResult result = checkOne(asset, services, answers);
        {
            std::lock_guard lock(mu_);
            // An update finished while this check ran: its revisions are the newer ones.
            if (updatesMarkedLocked(asset.Path) != updatesBefore) continue;
            if (i < assets_.size()) {
                if (!result.problem) {
                    assets_[i].LocalBaseRevision = result.base;
                    assets_[i].RemoteRevision = result.latest;
                }
                assets_[i].CheckProblem = result.problem;
            }
        }
        // A problem that appears, goes or changes its phrase is news for the window; the same
        // problem on every pass is not.
        const auto phrase = [](const std::optional<AssetProblem>& p) {
            return p ? p->Short : std::string();
        };
        if (phrase(result.problem) != phrase(asset.CheckProblem)) changed = true;
        if (result.problem) continue;
        if (result.latest != asset.RemoteRevision) {
            // A revision the working copy already has (updated by another program) is news
            // for the window but not worth a notification.
            if (result.latest != result.base && NotifyOutdated) NotifyOutdated(asset.Name);
            changed = true;
        }
    }
    return changed;
}

void RepoWatcher::RunPass() {
    auto listed = UpdateLocalAssetList();
    if (!listed) {
        PrintError(listed.error());
        return;
    }
    auto checked = CheckLocalAssetVersions();
    if (!checked) {
        PrintError(checked.error());
        return;
    }
    if ((*listed || *checked) && NotifyAssetListModified) NotifyAssetListModified();
}

void RepoWatcher::runPassAndReport() {
    RunPass();
    if (AfterPass) AfterPass();
}

void RepoWatcher::RunNotificationLoop(Clock& clock, std::chrono::milliseconds period,
                                      const std::function<bool()>& keepGoing) {
    RunPeriodically(
        clock, period, [this] { runPassAndReport(); }, keepGoing);
}

void RepoWatcher::AssetChangesNotificationLoop() {
    SteadyClock clock;
    RunNotificationLoop(clock, kPollPeriod, [] { return true; });
    // The loop above never stops.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

std::size_t RepoWatcher::AssetCount() const {
    std::lock_guard lock(mu_);
    return assets_.size();
}

std::optional<LocalAsset> RepoWatcher::AssetAt(std::size_t i) const {
    std::lock_guard lock(mu_);
    if (i >= assets_.size()) return std::nullopt;
    return assets_[i];
}

LocalAssets RepoWatcher::Assets() const {
    std::lock_guard lock(mu_);
    return assets_;
}

bool RepoWatcher::IsListed(const std::string& path) const {
    std::lock_guard lock(mu_);
    return std::any_of(assets_.begin(), assets_.end(),
                       [&](const LocalAsset& a) { return a.Path == path; });
}

bool RepoWatcher::MarkCurrent(const std::string& path, const RevisionUUID& revision) {
    std::lock_guard lock(mu_);
    ++updatesMarked_[path];
    auto it = std::find_if(assets_.begin(), assets_.end(),
                           [&](const LocalAsset& a) { return a.Path == path; });
    if (it == assets_.end()) return false;
    it->LocalBaseRevision = revision;
    it->RemoteRevision = revision;
    // The server has just answered for it: an older check's problem no longer holds.
    it->CheckProblem.reset();
    return true;
}

std::uint64_t RepoWatcher::updatesMarkedLocked(const std::string& path) const {
    auto it = updatesMarked_.find(path);
    return it == updatesMarked_.end() ? 0 : it->second;
}

}  // namespace cubbo_daemon
