#include "services/repository/download_session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "cornice/core/quoting.h"
#include "services/repository/content_download.h"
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

// The jobs of one DownloadAll as the HTTP client runs them, all on the calling thread: it
// prepares each job when its turn comes, finishes it when its exchange ends, keeps the first
// failure in job order, and reports progress to the caller about every 100 ms.
class Batch {
  public:
    Batch(std::vector<DownloadJob> jobs, ProgressCounter& progress)
        : jobs_(std::move(jobs)), progress_(progress), errors_(jobs_.size()) {}

    // The next job's exchange; nothing once every job has started or a failure (or a cancel)
    // made the rest pointless.
    std::optional<cornice::http::QueuedExchange> Next() {
        while (next_ < jobs_.size() && !Stopped(next_)) {
            const std::size_t i = next_++;
            Result<cornice::http::QueuedExchange> exchange = Start(i);
            if (exchange) return std::move(*exchange);
            Fail(i, exchange.error());
        }
        return std::nullopt;
    }

    // Reports what was done since the last report. `always`: also when less than the interval
    // has passed, and when nothing at all happened (the caller may cancel while every server
    // is silent).
    void Report(bool always) {
        if (cancelled_) return;  // the caller hears nothing more once it has cancelled
        const auto now = std::chrono::steady_clock::now();
        if (!always && now - lastReport_ < kReportInterval) return;
        lastReport_ = now;
        const std::uint64_t files = finished_ - reportedFiles_;
        const std::uint64_t bytes = bytes_ - reportedBytes_;
        reportedFiles_ = finished_;
        reportedBytes_ = bytes_;
        if (Result<void> r =
                files == 0 && bytes == 0 ? progress_.Poll() : progress_.AddDone(files, bytes);
            !r) {
            cancelled_ = r.error();
        }
    }

    // The caller's cancel, else the error of the first failing job.
    std::optional<Error> Outcome() const {
        if (cancelled_) return cancelled_;
        if (failedAt_ < errors_.size()) return errors_[failedAt_];
        return std::nullopt;
    }

  private:
    static constexpr std::chrono::milliseconds kReportInterval{100};

    // A job under way: its counter and its download, which its exchange's callbacks point at.
    struct Running {
        explicit Running(ProgressFunc count) : counter(std::move(count)) {}
        ProgressCounter counter;
        std::unique_ptr<ContentDownload> download;
    };

    bool Stopped(std::size_t i) const { return cancelled_.has_value() || i > failedAt_; }

    void Fail(std::size_t i, Error error) {
        errors_[i] = std::move(error);
        failedAt_ = std::min(failedAt_, i);
    }

    Result<cornice::http::QueuedExchange> Start(std::size_t i) {
        const DownloadJob& job = jobs_[i];
        Result<FilePlace> place = job.place();
        if (!place) return Error::Wrap(job.errorPrefix, place.error());
        std::optional<FilePlace> alsoInto;
        if (job.alsoInto) {
            Result<std::optional<FilePlace>> more = job.alsoInto();
            if (!more) return more.error();
            alsoInto = std::move(*more);
        }
        // Each chunk counts for the whole batch; a cancel, or a failure of an earlier job,
        // stops the transfer.
        auto running = std::make_shared<Running>(
            [this, i, seen = std::uint64_t{0}](const TransferProgress& counts) mutable {
                bytes_ += counts.bytesDone - seen;
                seen = counts.bytesDone;
                Report(/*always=*/false);
                return !Stopped(i);
            });
        Result<std::unique_ptr<ContentDownload>> download =
            ContentDownload::Prepare(std::move(*place), job.sha256, &running->counter,
                                     job.replacesNothing, std::move(alsoInto));
        if (!download) return Error::Wrap(job.errorPrefix, download.error());
        running->download = std::move(*download);
        cornice::http::QueuedExchange exchange;
        exchange.request = running->download->MakeRequest(job.url);
        exchange.done = [this, i, running](Result<cornice::http::Response> response) {
            if (Result<void> done = running->download->Finish(std::move(response)); !done) {
                Fail(i, Error::Wrap(jobs_[i].errorPrefix, done.error()));
            } else {
                finished_++;
            }
            running->download.reset();  // closes what is left of its files now
            Report(/*always=*/false);
        };
        return exchange;
    }


    const std::vector<DownloadJob> jobs_;
    ProgressCounter& progress_;
    std::size_t next_ = 0;
    std::vector<std::optional<Error>> errors_;
    std::size_t failedAt_ = std::numeric_limits<std::size_t>::max();
    std::optional<Error> cancelled_;
    std::uint64_t finished_ = 0, reportedFiles_ = 0;
    std::uint64_t bytes_ = 0, reportedBytes_ = 0;
    std::chrono::steady_clock::time_point lastReport_ = std::chrono::steady_clock::now();
};

}  // namespace

Result<void> DownloadSession::DownloadAll(std::vector<DownloadJob> jobs) {
    Result<std::vector<DownloadJob>> run = jobsToRun(std::move(jobs));
    if (!run) return run.error();
    progress_.AddToTotal(run->size(), 0);
    if (run->empty()) return cornice::Ok();
    if (Result<void> polled = progress_.Poll(); !polled) return polled;

    Batch batch(std::move(*run), progress_);
    client_->DoConcurrently([&batch] { return batch.Next(); }, parallel_);
    batch.Report(/*always=*/true);
    if (std::optional<Error> failed = batch.Outcome()) return *failed;
    return cornice::Ok();
}

}  // namespace services::repository
