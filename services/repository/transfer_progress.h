#pragma once

// Progress of a long transfer (a clone, an update, fetching artifacts), reported after each
// file. The command-line tool draws a line from it; nothing in the repository depends on it.

#include <cstdint>
#include <functional>
#include <string>

namespace services::repository {

struct TransferProgress {
    std::int64_t filesDone = 0;
    std::int64_t bytesDone = 0;
};

// Called on the caller's thread after each file transferred; may be empty.
using ProgressFunc = std::function<void(const TransferProgress&)>;

// Counts the files of one operation and reports each to an optional ProgressFunc.
class ProgressCounter {
  public:
    explicit ProgressCounter(ProgressFunc func) : func_(std::move(func)) {}
    // Counts the file just written at path (its size read from the disk).
    void FileDone(const std::string& path);

  private:
    ProgressFunc func_;
    TransferProgress done_;
};

}  // namespace services::repository
