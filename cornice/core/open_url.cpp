#include "cornice/core/open_url.h"

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <csignal>
#include <cstring>
extern char** environ;
#endif

namespace cornice {

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Quotes one argument by the rules the C runtime uses to split a command line, so that the
// launcher receives it as exactly one argument whatever it contains.
std::wstring quoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(arg[i]);
    }
    out.push_back(L'"');
    return out;
}

std::string lastErrorText(const char* what) {
    return std::string(what) + ": error " + std::to_string(GetLastError());
}

}  // namespace

Result<void> OpenURL(const std::string& url) {
    std::wstring commandLine = L"rundll32 url.dll,FileProtocolHandler " + quoteArgument(widen(url));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        return Error(lastErrorText("exec: \"rundll32\""));
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    BOOL gotCode = GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    if (!gotCode) return Error(lastErrorText("wait rundll32"));
    if (exitCode != 0) return Error("exit status " + std::to_string(exitCode));
    return Ok();
}

#else

namespace {

#ifdef __APPLE__
constexpr const char* kLauncher = "open";
#else
constexpr const char* kLauncher = "xdg-open";
#endif

}  // namespace

Result<void> OpenURL(const std::string& url) {
    std::string program = kLauncher;
    std::string argument = url;
    std::vector<char*> argv = {program.data(), argument.data(), nullptr};

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        return Error("exec: \"" + program + "\": " + std::strerror(rc));
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error("wait " + program + ": " + std::strerror(errno));
    }
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) {
            return Error("exit status " + std::to_string(WEXITSTATUS(status)));
        }
        return Ok();
    }
    if (WIFSIGNALED(status)) {
        return Error(std::string("signal: ") + strsignal(WTERMSIG(status)));
    }
    return Error("exit status unknown");
}

#endif

}  // namespace cornice
