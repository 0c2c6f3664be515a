/*
 * Turns paths into file URLs and passes URLs to the desktop's launcher program. OpenURL first asks
 * URLLauncher for the program and returns its error before starting anything, then runs it with
 * the URL as the last argument. The preprocessor picks one set of launcher functions per platform,
 * while FileURL is compiled everywhere and tells Windows paths by their drive letter alone.
 */
#include "cornice/core/open_url.h"

#include "cornice/core/percent_encoding.h"
#include "cornice/platform/run_program.h"

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/system_error.h"
#include "cornice/platform/wide_string.h"
#endif

namespace cornice {

std::string FileURL(std::string_view absolutePath) {
    std::string url = "file://";
    const char first = absolutePath.empty() ? '\0' : absolutePath[0];
    const bool drive = absolutePath.size() >= 2 && absolutePath[1] == ':' &&
                       ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'));
    if (drive) {
        url += '/';
        url += absolutePath.substr(0, 2);
        absolutePath.remove_prefix(2);
    }
    for (unsigned char c : absolutePath) {
        if (IsURLUnreserved(c) || c == '/') {
            url += static_cast<char>(c);
        } else if (drive && c == '\\') {
            // Without a drive, a backslash is an ordinary byte of a name and becomes %5C below.
            url += '/';
        } else {
            AppendPercentEscape(url, c);
        }
    }
    return url;
}

#ifdef _WIN32

Result<std::string> URLLauncher() {
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, not a length written, so folder holds no
    // usable path.
    if (n == 0 || n >= MAX_PATH) {
        return platform::WindowsError("find", "the system folder", GetLastError());
    }
    return platform::Narrow(std::wstring_view(folder, n)) + "\\rundll32.exe";
}

Result<void> OpenURL(const std::string& url) {
    auto launcher = URLLauncher();
    if (!launcher) return launcher.error();
    return platform::RunProgram(*launcher, {"url.dll,FileProtocolHandler", url});
}

std::string WebBrowserSetupAdvice() {
    return "choose a default web browser in Settings (Apps > Default apps) and try again";
}

#else

Result<std::string> URLLauncher() {
#ifdef __APPLE__
    return std::string("open");
#else
    return std::string("xdg-open");
#endif
}

Result<void> OpenURL(const std::string& url) {
    auto launcher = URLLauncher();
    if (!launcher) return launcher.error();
    return platform::RunProgram(*launcher, {url});
}

std::string WebBrowserSetupAdvice() {
#ifdef __APPLE__
    return "choose a default web browser in System Settings and try again";
#else
    return "make sure xdg-open (package xdg-utils) is installed and a default web browser is set "
           "(xdg-settings set default-web-browser NAME.desktop), and try again";
#endif
}

#endif

}  // namespace cornice
