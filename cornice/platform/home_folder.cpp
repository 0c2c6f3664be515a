/*
 * Finds the current user's home folder in the environment, and on POSIX turns to the user database
 * when HOME is unset or empty, so an error means that no source gave a folder.
 */
#include "cornice/platform/home_folder.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/wide_string.h"
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace cornice::platform {

#ifdef _WIN32

Result<std::string> UserHomeDir() {
    // Read as UTF-16: the narrow environment is in the ANSI code page.
    DWORD n = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    std::wstring profile(n, L'\0');
    if (n > 0) {
        // The first call's count includes the terminating null and this one's does not, so the
        // resize drops it: for C:\Users\a they return 11 and 10.
        n = GetEnvironmentVariableW(L"USERPROFILE", profile.data(), n);
        profile.resize(n);
    }
    if (profile.empty()) return Error("%userprofile% is not defined");
    return Narrow(profile);
}

#else

Result<std::string> UserHomeDir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit; 16384 bytes are used then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && pw.pw_dir != nullptr && *pw.pw_dir != '\0') {
        // pw_dir points into buffer, so the text is copied out before buffer goes.
        return std::string(pw.pw_dir);
    }
    return Error("$HOME is not defined");
}

#endif

}  // namespace cornice::platform
