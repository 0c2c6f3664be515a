#include "cornice/log/level.h"

namespace cornice::log {

namespace {

struct NamedLevel {
    int level;
    const char* text;
    const char* name;
};

constexpr NamedLevel kNamed[] = {
    {LevelDebug, "DBG", "DEBUG"},
    {LevelInfo, "INF", "INFO"},
    {LevelWarn, "WRN", "WARN"},
    {LevelError, "ERR", "ERROR"},
};

std::string Name(int level, bool text) {
    // The nearest named level at or below; below the lowest, the lowest.
    const NamedLevel* base = &kNamed[0];
    for (const NamedLevel& n : kNamed) {
        if (n.level <= level) base = &n;
    }
    std::string out = text ? base->text : base->name;
    // Computed in 64 bits: the difference can exceed an int at the extremes.
    long long diff = static_cast<long long>(level) - base->level;
    if (diff > 0) out += "+" + std::to_string(diff);
    if (diff < 0) out += std::to_string(diff);
    return out;
}

}  // namespace

std::string LevelTextName(int level) {
    return Name(level, true);
}
std::string LevelName(int level) {
    return Name(level, false);
}

}  // namespace cornice::log
