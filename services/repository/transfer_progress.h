#pragma once

// Progress of the transfers of one operation (clone, update, dependency installs, artifacts,
// commit), reported to the caller as it runs, and the way the caller cancels it.
//
// Counts are cumulative over the whole operation. Totals grow as the operation learns them:
// a clone or an update knows the number of files to download as soon as the revision is
// fetched, a dependency adds its files when its own revision is fetched, a commit knows every
// byte of its upload before it starts. A total of 0 means "not known": the server does not list
// the sizes of the files it hands out, so downloads report bytes done without a byte total.
// The caller computes rates from the counts and its own clock.

#include <cstdint>
#include <functional>
#include <string_view>

#include "cornice/core/result.h"

namespace services::repository {

struct TransferProgress {
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;  // 0: not known yet
    std::uint64_t bytesDone = 0;   // including the part of the file now being transferred
    std::uint64_t bytesTotal = 0;  // 0: not known

    bool operator==(const TransferProgress&) const = default;
};

// Called on the operation's thread as it progresses; may be empty. Returning false cancels the
// operation: it stops at once and fails with an error tagged kErrCancelled, and cleans up like
// after any other failure (nothing partial is left under a final name; a clone removes what it
// created; the working copy's base stays as it was).
using ProgressFunc = std::function<bool(const TransferProgress&)>;

inline constexpr std::string_view kErrCancelled = "repository.cancelled";

// The counter of one operation: the transfers add to it and it reports to the ProgressFunc.
// Not thread-safe: it reports on the operation's thread, where parallel transfers hand in
// their counts (download_session.h).
class ProgressCounter {
  public:
    explicit ProgressCounter(ProgressFunc report = {}) : report_(std::move(report)) {}

    // Makes the totals larger (files and bytes the operation has just learnt of).
    void AddToTotal(std::uint64_t files, std::uint64_t bytes);

    // n more bytes of the file now being transferred.
    cornice::Result<void> AddBytes(std::uint64_t n);

    // One more file done.
    cornice::Result<void> FinishFile();

    // Bytes and whole files done elsewhere (by parallel transfers), reported once.
    cornice::Result<void> AddDone(std::uint64_t files, std::uint64_t bytes);

    // Reports the counts as they are; lets the caller cancel between two steps.
    cornice::Result<void> Poll();

    const TransferProgress& counts() const { return counts_; }

  private:
    cornice::Result<void> report();

    ProgressFunc report_;
    TransferProgress counts_;
};

// The error of a cancelled operation.
cornice::Error CancelledError();

}  // namespace services::repository
