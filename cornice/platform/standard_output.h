#pragma once

// Writing to the process's standard output without the C library's buffering or, on Windows,
// its text-mode translation of "\n" into "\r\n": log lines leave as they were formatted.

#include <string_view>

#include "cornice/core/result.h"

namespace cornice::platform {

// Writes all of bytes with as few system calls as the system allows (one for a line).
Result<void> WriteStandardOutput(std::string_view bytes);

}  // namespace cornice::platform
