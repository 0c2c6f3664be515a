#pragma once

// The progress of a transfer on standard error.

#include <string>

#include "services/repository/transfer_progress.h"

namespace cubbo_cli {

// Draws "files, bytes" on one line of standard error while a transfer runs, only when standard
// error is a terminal and --quiet was not given; Finish() clears the line.
class ProgressLine {
  public:
    explicit ProgressLine(bool quiet);
    ~ProgressLine() { Finish(); }

    services::repository::ProgressFunc Func();
    void Finish();

  private:
    bool enabled_;
    bool drawn_ = false;
    std::string last_;
};

}  // namespace cubbo_cli
