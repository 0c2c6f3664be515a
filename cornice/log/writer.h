#pragma once

#include <memory>
#include <string_view>

#include "cornice/core/result.h"

namespace cornice::log {

// A byte sink for whole lines. Write is called once per line, under the logger's lock.
class Writer {
  public:
    virtual ~Writer() = default;
    virtual cornice::Result<void> Write(std::string_view bytes) = 0;
};

// The process's standard output (the same object on every call).
std::shared_ptr<Writer> Stdout();

}  // namespace cornice::log
