#pragma once

// A Writer for the logging tests that keeps what it is given, one entry per Write call, so a
// test can read back exactly what a logger or a forwarding stage wrote.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cornice/core/result.h"
#include "cornice/log/writer.h"

namespace cornice::log::testing {

// Keeps every Write call as one entry.
class CaptureWriter : public Writer {
  public:
    cornice::Result<void> Write(std::string_view bytes) override {
        std::lock_guard<std::mutex> lock(mu_);
        writes_.emplace_back(bytes);
        return cornice::Ok();
    }
    std::vector<std::string> Writes() {
        std::lock_guard<std::mutex> lock(mu_);
        return writes_;
    }

  private:
    std::mutex mu_;
    std::vector<std::string> writes_;
};

}  // namespace cornice::log::testing
