#pragma once

// Paths in tests are written the POSIX way; NativePath spells one as this system does: on
// Windows with the separator '\' and a rooted path on drive C: ("/w/x" is "C:\w\x").

#include <string>
#include <string_view>

#include "services/repository/paths.h"

namespace services::repository::testing {

inline std::string NativePath(std::string_view posix) {
    std::string out(posix);
#ifdef _WIN32
    if (!out.empty() && out[0] == '/') out = "C:" + out;
#endif
    for (char& c : out) {
        if (c == '/') c = kSeparator;
    }
    return out;
}

}  // namespace services::repository::testing
