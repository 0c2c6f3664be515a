#pragma once

// Working copies opened again and again (the watcher opens every one on every pass), each read
// from disk only when its metadata file changed since the last time.
//
// A file counts as unchanged while its size, modification and change times (ns), inode, mode
// and device are those it had when it was read. The metadata file is replaced by a rename on
// every write, and even a change in place moves its change time. The one change a stamp could
// miss is a second change within the same tick of the file system's clock, so a read is only
// remembered once the file's last change lies more than kSettle in the past; until then the
// file is read every time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cornice/core/result.h"
#include "services/repository/repo.h"
#include "services/repository/file_stamp.h"

namespace services::repository {

class RepoMemo {
  public:
    // The current time as a file system stamps it: ns since the epoch.
    using Clock = std::function<std::int64_t()>;
    static constexpr std::chrono::nanoseconds kSettle = std::chrono::seconds(1);

    explicit RepoMemo(Clock now = SystemNow);

    // What OpenRepo(dir) returns, but without the base index's file list: enough to ask the
    // server about the asset (AssetID, AssetTitle, ServerURL, the base revision id). Errors are
    // never remembered: a folder that fails is read again on every call.
    cornice::Result<Repo> Open(const std::string& dir);

    // Forgets every folder but these.
    void KeepOnly(const std::vector<std::string>& dirs);

    // How many times a metadata file was read (for tests and benchmarks).
    std::size_t reads() const { return reads_; }

    static std::int64_t SystemNow();

  private:
    struct Entry {
        FileStamp stamp;
        Repo repo;
    };
    Clock now_;
    std::map<std::string, Entry> entries_;
    std::size_t reads_ = 0;
};

}  // namespace services::repository
