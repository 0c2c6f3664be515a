#pragma once

// The system's cryptographically secure random source.

#include <cstddef>

#include "cornice/core/result.h"

namespace cornice::platform {

// Fills buffer with size random bytes: OpenSSL's generator on POSIX, the system-preferred
// generator of Windows' Cryptography API: Next Generation on Windows.
Result<void> FillRandom(unsigned char* buffer, std::size_t size);

}  // namespace cornice::platform
