#pragma once

// The watcher of the local working copies: lists the folders of the assets folder and, every
// 10 seconds, asks each working copy's server for the asset's latest revision. It notifies once
// per new server revision that the working copy doesn't have, and asks the window to refresh
// when the list or a server revision changed.
//
// Threads: the loop, both steps and both callbacks run on the watcher's own thread; the window
// reads the list on the GUI thread and the update action writes entries on its worker. One
// mutex guards the list and its entries; it is taken only to read or replace the list or to
// write an entry, and never held while calling the file system, a repository, a service, the
// token store, the GUI or a callback.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cmds/cubbo-daemon/local_assets.h"
#include "cmds/cubbo-daemon/periodic_loop.h"
#include "cornice/core/result.h"
#include "services/cubbo/cubbo_service.h"
#include "services/repository/repo_memo.h"

namespace cubbo_daemon {

// Called with the asset's Name when it has become outdated.
using OnAssetModifiedCallback = std::function<void(const std::string& name)>;
// Called after a pass in which the list or a server revision changed.
using OnAssetListModifiedCallback = std::function<void()>;

// Builds the service client for a server URL (startCubboService and its variants).
using ServiceStarter =
    std::function<cornice::Result<std::shared_ptr<services::cubbo::CubboService>>(
        const std::string& serverURL)>;

class RepoWatcher {
  public:
    static constexpr std::chrono::milliseconds kPollPeriod{10000};
    // Each request of a check may take this long before it fails: a server that accepts the
    // connection and never answers costs a pass this much per working copy, not for ever.
    static constexpr std::chrono::milliseconds kRequestTimeLimit{20000};

    RepoWatcher();

    // Both are set once by the start-up code before the loop starts, then only read.
    OnAssetModifiedCallback NotifyOutdated;
    OnAssetListModifiedCallback NotifyAssetListModified;
    // Called after every pass of the loop, on the watcher's thread; may stay empty.
    std::function<void()> AfterPass;

    // Listing step: re-reads the folders of the assets folder into the list (byte order of
    // names, revisions carried over for names that stay). Returns whether the list changed.
    cornice::Result<bool> UpdateLocalAssetList();

    // Check step: asks each working copy's server for the latest revision and records both
    // revisions per entry. Returns whether a server revision or an entry's problem changed.
    // Errors about one entry are printed, recorded as its CheckProblem, and skip it.
    cornice::Result<bool> CheckLocalAssetVersions();

    // One pass at once, then one every kPollPeriod, each followed by AfterPass; never returns.
    [[noreturn]] void AssetChangesNotificationLoop();

    // The same loop on the given clock and period, until keepGoing() is false after a pass.
    void RunNotificationLoop(Clock& clock, std::chrono::milliseconds period,
                             const std::function<bool()>& keepGoing);

    // One pass: listing step, check step, then NotifyAssetListModified if either changed
    // something. A step's error is printed and ends the pass.
    void RunPass();

    // Readers and the one writer outside the watcher task; each takes the lock for its own
    // duration only.
    std::size_t AssetCount() const;
    // A copy of entry i, or nothing when i is beyond the list.
    std::optional<LocalAsset> AssetAt(std::size_t i) const;
    // A copy of the whole list.
    LocalAssets Assets() const;
    // Whether an entry has this path.
    bool IsListed(const std::string& path) const;
    // After an update: if an entry has `path`, sets both of its revisions to `revision` (the
    // entry is then current) and clears its problem. Returns whether an entry was written.
    bool MarkCurrent(const std::string& path, const RevisionUUID& revision);

    // How the check step builds a service for a server URL: startCubboService with
    // kRequestTimeLimit. Replaceable before the loop starts (tests count the services built).
    ServiceStarter StartService;

    // The short phrase of a check that failed for no cause the user can act on.
    static constexpr const char* kCheckFailed = "check failed";

  private:
    using ServiceCache = std::map<std::string, std::shared_ptr<services::cubbo::CubboService>>;
    // The server's answers of one pass: the latest revision (or the failure) per server and
    // asset, so that working copies of one asset ask once.
    using AnswerCache = std::map<std::string, cornice::Result<RevisionUUID>>;
    // What the check of one working copy found: its base and the server's latest revision, or
    // why it failed (printed already).
    struct CheckResult {
        RevisionUUID base;
        RevisionUUID latest;
        std::optional<AssetProblem> problem;
    };
    CheckResult checkOne(const LocalAsset& asset, ServiceCache& services, AnswerCache& answers);
    void runPassAndReport();

    // How many updates MarkCurrent has recorded for the working copy at this path so far; the
    // caller holds mu_.
    std::uint64_t updatesMarkedLocked(const std::string& path) const;

    // The working copies as last read, used by the watcher's thread only: a metadata file is
    // read again only when it changed.
    services::repository::RepoMemo repos_;

    mutable std::mutex mu_;
    LocalAssets assets_;
    // Per working-copy path, the number of MarkCurrent calls. A check compares it before
    // reading the working copy and before writing its entry: when an update was recorded in
    // between, the check's revisions are older than the update's and are dropped.
    std::map<std::string, std::uint64_t> updatesMarked_;
};

}  // namespace cubbo_daemon
