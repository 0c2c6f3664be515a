#pragma once

// The system's own words for a file that is not there, as error messages end: "No such file
// or directory" on POSIX; on Windows one text for a missing file and another for a missing
// folder on its way.

#include <string>

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/system_error.h"
#else
#include <cerrno>
#include <cstring>
#endif

namespace services::repository::testing {

inline std::string MissingText(bool folderOnTheWay = false) {
#ifdef _WIN32
    return cornice::platform::WindowsErrorText(folderOnTheWay ? ERROR_PATH_NOT_FOUND
                                                              : ERROR_FILE_NOT_FOUND);
#else
    (void)folderOnTheWay;
    return std::strerror(ENOENT);
#endif
}

}  // namespace services::repository::testing
