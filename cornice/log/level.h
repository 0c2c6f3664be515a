#pragma once

#include <string>

namespace cornice::log {

// Levels are signed integers; these four have names. Any other value is named after the
// nearest named level at or below it (below debug: debug) plus the signed difference, so
// 2 is "INF+2" and -8 is "DBG-4".
enum Level : int { LevelDebug = -4, LevelInfo = 0, LevelWarn = 4, LevelError = 8 };

// "DBG", "INF", "WRN", "ERR" (text lines).
std::string LevelTextName(int level);
// "DEBUG", "INFO", "WARN", "ERROR" (JSON lines and forwarded records).
std::string LevelName(int level);

}  // namespace cornice::log
