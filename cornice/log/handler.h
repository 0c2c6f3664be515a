#pragma once

// A stage of the logger: the chain of stages that a record passes through, outermost first.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cornice/contextfill/context.h"
#include "cornice/core/result.h"
#include "cornice/log/level.h"
#include "cornice/log/value.h"

namespace cornice::log {

struct Record {
    std::optional<std::chrono::system_clock::time_point> time;  // none: the line has no time
    int level = LevelInfo;
    std::string message;
    std::vector<Attr> attrs;
};

class Handler {
  public:
    virtual ~Handler() = default;
    // Asked first; Handle is called only for records that pass.
    virtual bool Enabled(int level) const = 0;
    virtual cornice::Result<void> Handle(const contextfill::Context& ctx, const Record& record) = 0;
    // A stage like this one whose records carry attrs first, or whose attributes are put in a
    // group with that name.
    virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
    virtual std::shared_ptr<Handler> WithGroup(std::string name) const = 0;
};

}  // namespace cornice::log
