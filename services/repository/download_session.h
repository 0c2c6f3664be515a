#pragma once

// The downloads of one operation (a clone, an update, fetching artifacts): a few files at once
// over kept-alive connections of one HTTP client, all driven from the operation's thread, and
// the operation's progress counter.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cornice/core/http_client.h"
#include "cornice/core/result.h"
#include "services/repository/confined_dir.h"
#include "services/repository/transfer_progress.h"

namespace services::repository {

// The setting that bounds how many files an operation downloads at once (each over its own
// kept-alive connection): a number from 1 to kMaxParallelDownloads; unset or anything else
// gives kDefaultParallelDownloads.
inline constexpr const char* kParallelDownloadsSetting = "CUBBO_PARALLEL_DOWNLOADS";
// Small files are bound by the round trip of each request rather than by the line, so more
// requests in flight move more of them: eight (browsers keep six per host) also keeps a server's
// disk and threads busy between the answers, and costs a few descriptors and buffers.
inline constexpr unsigned kDefaultParallelDownloads = 8;
inline constexpr unsigned kMaxParallelDownloads = 16;

// The value of the setting as the environment has it now.
unsigned ParallelDownloads();

// One file to download.
struct DownloadJob {
    // Where the file goes, as a path: files with the same target replace one another, so only
    // the last job of a target is run; one target inside another is refused.
    std::string target;
    std::string url;
    std::string sha256;  // the listed hash the content must have
    // Opens the target's folder (making it when needed) when the job's turn comes, so that no
    // more folders are held open than files are in flight.
    std::function<cornice::Result<FilePlace>()> place;
    // Put in front of the job's error ("download 'x': ").
    std::string errorPrefix;
    // When set, runs when the job starts; the place it gives (if any) gets the body too while
    // it streams (see downloadFile's alsoInto). Its error, as it is, is the job's.
    std::function<cornice::Result<std::optional<FilePlace>>()> alsoInto;
    // The target was found missing when the job was made (a new store entry): see
    // TempFile::CreateForMissing.
    bool replacesNothing = false;
};

class DownloadSession {
  public:
    explicit DownloadSession(ProgressFunc progress = {}, unsigned parallel = ParallelDownloads());

    // Runs the jobs, up to `parallel` at a time, each verified against its hash while it streams.
    // Jobs start in the order given, and the error returned is that of the first failing job in
    // that order, as if they had run one after the other (the jobs before it all run to their
    // end; those after it are stopped or never started). Adds the jobs to the file total first;
    // progress is reported on the calling thread, where a cancel stops every job.
    cornice::Result<void> DownloadAll(std::vector<DownloadJob> jobs);

    ProgressCounter& progress() { return progress_; }

  private:
    std::shared_ptr<cornice::http::HttpClient> client_;
    ProgressCounter progress_;
    unsigned parallel_;
};

// A job for a path outside any working tree (the content store), making missing folders.
DownloadJob DownloadToPath(const std::string& path, std::string url, std::string sha256,
                           std::string errorPrefix);

}  // namespace services::repository
