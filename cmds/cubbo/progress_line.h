#pragma once

// The progress of a transfer on standard error, in the manner of git-lfs:
//
//     Downloading: 45% (10/22 files), 103.0 MiB | 12.3 MiB/s
//     Uploading: 60% (3/5 files), 30.0 MiB of 50.0 MiB | 10.0 MiB/s
//
// The percentage is of the bytes when their total is known (uploads), else of the files
// (downloads: the server does not list the sizes of its files). While standard error is a
// terminal the line is redrawn in place, at most ten times a second; Finish() then ends it with
// ", done.". Off a terminal only that summary line is printed; with --quiet nothing is.

#include <chrono>
#include <string>

#include "services/repository/transfer_progress.h"

namespace cubbo_cli {

class ProgressLine {
  public:
    // label: what the transfer does ("Downloading", "Uploading").
    ProgressLine(std::string label, bool quiet);
    ~ProgressLine();

    // The function the transfer reports to; it cancels the transfer once the process was
    // interrupted inside an InterruptScope (interrupt.h).
    services::repository::ProgressFunc Func();

    // The transfer ended: a success prints the summary (when anything was transferred); a
    // failure clears the line, so that the error follows on a line of its own.
    void Finish(bool succeeded);

  private:
    void draw(const std::string& text, bool final);
    std::string describe(bool final) const;

    const std::string label_;
    const bool quiet_;
    const bool terminal_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    services::repository::TransferProgress counts_;
    bool drawn_ = false;
    bool finished_ = false;
};

// "228.9 MiB", "12 B": a byte count in binary units.
std::string HumanBytes(double bytes);

}  // namespace cubbo_cli
