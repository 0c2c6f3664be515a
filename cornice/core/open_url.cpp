#include "cornice/core/open_url.h"

#include "cornice/platform/run_program.h"

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/system_error.h"
#include "cornice/platform/wide_string.h"
#endif

namespace cornice {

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
