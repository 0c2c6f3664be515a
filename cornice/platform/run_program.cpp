/*
 * Starts a child process, blocks until it ends and turns the outcome into a Result. The Windows
 * half joins separately quoted arguments into one command line; the POSIX half passes a vector of
 * pointers. Failing to start, failing to wait and ending badly give different errors. There is no
 * timeout, so a child that hangs holds the calling thread.
 */
#include "cornice/platform/run_program.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/system_error.h"
#include "cornice/platform/wide_string.h"
#else
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
extern char** environ;
#endif

namespace cornice::platform {

#ifdef _WIN32

namespace {

// Quotes one argument by the rules the C runtime uses to split a command line: backslashes
// are literal except before a double quote, where they and the quote are escaped.
std::wstring quoteArgument(const std::wstring& arg) {
    // An empty argument needs its quotes, or it would vanish between the spaces.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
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
            // One more than double, the extra one escaping the quote itself: the single backslash
            // in a\"b becomes three.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(arg[i]);
    }
    out.push_back(L'"');
    return out;
}

}  // namespace

std::wstring WindowsCommandLine(const std::string& program,
                                const std::vector<std::string>& arguments) {
    std::wstring line = quoteArgument(Widen(program));
    for (const std::string& argument : arguments) {
        line += L' ';
        line += quoteArgument(Widen(argument));
    }
    return line;
}

Result<void> RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::wstring commandLine = WindowsCommandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, hence the mutable buffer. Naming the program
    // separately keeps Windows from searching for it by the line's first word.
    if (!CreateProcessW(Widen(program).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        return Error("exec: \"" + program + "\": " + WindowsErrorText(GetLastError()));
    }
    CloseHandle(process.hThread);
    DWORD exitCode = 0;
    bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                  GetExitCodeProcess(process.hProcess, &exitCode);
    // Read before CloseHandle, which could replace the error of a failed wait.
    DWORD err = GetLastError();
    CloseHandle(process.hProcess);
    if (!waited) return Error("wait " + program + ": " + WindowsErrorText(err));
    if (exitCode != 0) return Error(program + ": exit status " + std::to_string(exitCode));
    return Ok();
}

#else

Result<void> RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> strings = {program};
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into strings, which must not grow or change until the spawn has
    // returned.
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The spawn returns its error number directly, so rc is used for the text and not errno.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        return Error("exec: \"" + program + "\": " + std::strerror(rc));
    }

    int status = 0;
    // A signal handled by this process can interrupt the wait, which then starts again; giving up
    // would leave the ended child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error("wait " + program + ": " + std::strerror(errno));
    }
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) {
            return Error(program + ": exit status " + std::to_string(WEXITSTATUS(status)));
        }
        return Ok();
    }
    if (WIFSIGNALED(status)) {
        return Error(program + ": signal: " + strsignal(WTERMSIG(status)));
    }
    return Error(program + ": exit status unknown");
}

#endif

}  // namespace cornice::platform
