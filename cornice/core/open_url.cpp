#include "cornice/core/open_url.h"

#include "cornice/platform/run_program.h"

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/system_error.h"
#include "cornice/platform/wide_string.h"
#endif

namespace cornice {

std::string FileURL(std::string_view absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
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
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved || c == '/') {
            url += static_cast<char>(c);
        } else if (drive && c == '\\') {
            url += '/';
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

#ifdef _WIN32

Result<std::string> URLLauncher() {
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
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

#endif

}  // namespace cornice
