#include "services/repository/download_session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cornice/core/quoting.h"
#include "services/repository/file_utils.h"
#include "services/repository/folders.h"
#include "services/repository/paths.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

unsigned ParallelDownloads() {
    const char* value = std::getenv(kParallelDownloadsSetting);
    if (value == nullptr || *value == '\0') return kDefaultParallelDownloads;
    char* end = nullptr;
    const unsigned long n = std::strtoul(value, &end, 10);
    if (*end != '\0' || n < 1 || n > kMaxParallelDownloads) return kDefaultParallelDownloads;
    return static_cast<unsigned>(n);
}

DownloadJob DownloadToPath(const std::string& path, std::string url, std::string sha256,
                           std::string errorPrefix) {
    DownloadJob job;
    job.target = path;
    job.url = std::move(url);
    job.sha256 = std::move(sha256);
    job.errorPrefix = std::move(errorPrefix);
    job.place = [path]() -> Result<FilePlace> {
        if (Result<void> made = makeDirs(DirName(path)); !made) return made.error();
        return PlaceAt(path);
    };
    return job;
}

DownloadSession::DownloadSession(ProgressFunc progress, unsigned parallel)
    : client_(cornice::http::NewCurlHttpClient()),
      progress_(std::move(progress)),
      parallel_(std::clamp(parallel, 1u, kMaxParallelDownloads)) {}

namespace {

// Only the last job of each target runs (it replaces what the earlier ones would write); a
// target inside another job's target could never be written, and is refused before anything
// is downloaded.
Result<std::vector<DownloadJob>> jobsToRun(std::vector<DownloadJob> jobs) {
    std::map<std::string, std::size_t> lastOf;
    for (std::size_t i = 0; i < jobs.size(); ++i) lastOf[jobs[i].target] = i;
    for (const auto& [target, i] : lastOf) {
        auto inside = lastOf.lower_bound(target + "/");
        if (inside != lastOf.end() &&
            inside->first.compare(0, target.size() + 1, target + "/") == 0) {
            const DownloadJob& job = jobs[inside->second];
            return Error(job.errorPrefix + cornice::Quoted(target) +
                             " is a file of the same revision, not a folder",
                         kErrInTheWay);
        }
    }
    std::vector<DownloadJob> run;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (lastOf[jobs[i].target] == i) run.push_back(std::move(jobs[i]));
    }
    return run;
}

// The state shared by the workers of one DownloadAll and the thread that reports progress.
class Batch {
  public:
    Batch(std::vector<DownloadJob> jobs, cornice::http::HttpClient& client)
        : jobs_(std::move(jobs)), client_(client), errors_(jobs_.size()) {}

    // Takes jobs until none is left or a failure before them makes them pointless.
    void Work() {
        for (;;) {
            const std::size_t i = next_.fetch_add(1);
            if (i >= jobs_.size() || Stopped(i)) break;
            Result<void> done = Run(i);
            std::lock_guard<std::mutex> lock(mu_);
            if (done) {
                finished_++;
            } else {
                errors_[i] = Error::Wrap(jobs_[i].errorPrefix, done.error());
                if (i < failedAt_) failedAt_ = i;
            }
            changed_.notify_one();
        }
        std::lock_guard<std::mutex> lock(mu_);
        idleWorkers_++;
        changed_.notify_one();
    }

    // Waits until something happened or a moment passed; false once every worker is idle.
    bool Wait(std::size_t workers) {
        std::unique_lock<std::mutex> lock(mu_);
        if (idleWorkers_ == workers) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(100));
        return true;
    }

    // Bytes and files done since the last call.
    std::pair<std::uint64_t, std::uint64_t> TakeCounts() {
        std::lock_guard<std::mutex> lock(mu_);
        const std::uint64_t bytes = bytes_.exchange(0);
        const std::uint64_t files = finished_ - reportedFiles_;
        reportedFiles_ = finished_;
        return {files, bytes};
    }

    void Cancel() { cancelled_ = true; }

    std::optional<Error> FirstError() {
        std::lock_guard<std::mutex> lock(mu_);
        if (failedAt_ < errors_.size()) return errors_[failedAt_];
        return std::nullopt;
    }

  private:
    bool Stopped(std::size_t i) {
        if (cancelled_) return true;
        std::lock_guard<std::mutex> lock(mu_);
        return i > failedAt_;
    }

    Result<void> Run(std::size_t i) {
        const DownloadJob& job = jobs_[i];
        Result<FilePlace> place = job.place();
        if (!place) return place.error();
        // Each chunk counts for the whole batch; a cancel, or a failure of an earlier job,
        // stops the transfer.
        ProgressCounter counter(
            [this, i, seen = std::uint64_t{0}](const TransferProgress& counts) mutable {
                bytes_ += counts.bytesDone - seen;
                seen = counts.bytesDone;
                return !Stopped(i);
            });
        return downloadFile(client_, std::move(*place), job.url, job.sha256, &counter);
    }

    const std::vector<DownloadJob> jobs_;
    cornice::http::HttpClient& client_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<bool> cancelled_{false};

    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::optional<Error>> errors_;
    std::size_t failedAt_ = std::numeric_limits<std::size_t>::max();
    std::uint64_t finished_ = 0;
    std::uint64_t reportedFiles_ = 0;
    std::size_t idleWorkers_ = 0;
};

}  // namespace

Result<void> DownloadSession::DownloadAll(std::vector<DownloadJob> jobs) {
    Result<std::vector<DownloadJob>> run = jobsToRun(std::move(jobs));
    if (!run) return run.error();
    progress_.AddToTotal(run->size(), 0);
    if (run->empty()) return cornice::Ok();
    if (Result<void> polled = progress_.Poll(); !polled) return polled;

    const std::size_t workers = std::min<std::size_t>(parallel_, run->size());
    Batch batch(std::move(*run), *client_);
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back([&batch] { batch.Work(); });

    // This thread reports: the caller's progress function runs on the operation's thread.
    std::optional<Error> cancelled;
    auto report = [&] {
        if (cancelled) return;  // the caller hears nothing more once it has cancelled
        auto [files, bytes] = batch.TakeCounts();
        // Also when nothing arrived: the caller may cancel while every server is silent.
        if (Result<void> r =
                files == 0 && bytes == 0 ? progress_.Poll() : progress_.AddDone(files, bytes);
            !r) {
            cancelled = r.error();
            batch.Cancel();
        }
    };
    while (batch.Wait(workers)) report();
    for (auto& t : threads) t.join();
    report();

    if (cancelled) return *cancelled;
    if (std::optional<Error> failed = batch.FirstError()) return *failed;
    return cornice::Ok();
}

}  // namespace services::repository
