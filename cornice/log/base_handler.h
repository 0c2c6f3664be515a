#pragma once

#include <memory>

#include "cornice/log/handler.h"
#include "cornice/log/writer.h"

namespace cornice::log {

// The innermost stage: writes each record that passes the level filter as one text line or
// one JSON line, with a single Write under the process-wide write lock of the logger.
std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<Writer> writer, int level);
std::shared_ptr<Handler> NewJSONHandler(std::shared_ptr<Writer> writer, int level);

}  // namespace cornice::log
