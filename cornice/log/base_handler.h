#pragma once

#include <memory>

#include "cornice/log/handler.h"
#include "cornice/log/writer.h"

namespace cornice::log {

// The innermost stage: writes each record that passes the level filter as one text line or
// one JSON line, with a single Write under a lock shared by the stages derived from it.
std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<Writer> writer, int level);
std::shared_ptr<Handler> NewJSONHandler(std::shared_ptr<Writer> writer, int level);

}  // namespace cornice::log
