#pragma once

// Test support: runs the built `cubbo` tool (CUBBO_TOOL_PATH) as a process, without a shell, in
// a chosen folder and with this process's environment; standard input is empty and standard
// output and error are collected separately (neither is a terminal).

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/run_program.h"
#include "cornice/platform/wide_string.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devserver/testsupport/dev_server.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace cubbo_cli_test {

struct ToolRun {
    int status = -1;  // exit status, -1 when the tool did not exit normally
    std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes a file, creating its folders.
inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

#ifdef _WIN32

// Runs the tool in cwd and waits for it; standard output and error go to the files outPath and
// errPath. Returns its exit status, -1 when it could not be started.
inline int RunToolToFiles(const std::string& cwd, const std::vector<std::string>& args,
                          const std::string& outPath, const std::string& errPath) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
        return CreateFileW(cornice::platform::Widen(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = open("NUL", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = open(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = open(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring commandLine = cornice::platform::WindowsCommandLine(CUBBO_TOOL_PATH, args);
    PROCESS_INFORMATION process{};
    int status = -1;
    if (CreateProcessW(cornice::platform::Widen(CUBBO_TOOL_PATH).c_str(), commandLine.data(),
                       nullptr, nullptr, TRUE, 0, nullptr, cornice::platform::Widen(cwd).c_str(),
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return status;
}

#else

// Starts the tool in cwd without waiting for it; standard output and error go to the files
// outPath and errPath. Returns its process id, or -1 when it could not be started.
inline pid_t StartTool(const std::string& cwd, const std::vector<std::string>& args,
                       const std::string& outPath, const std::string& errPath) {
    std::vector<std::string> all = {CUBBO_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs the tool in cwd and waits for it; standard output and error go to the files outPath and
// errPath. Returns its exit status, -1 when it did not exit normally.
inline int RunToolToFiles(const std::string& cwd, const std::vector<std::string>& args,
                          const std::string& outPath, const std::string& errPath) {
    const pid_t pid = StartTool(cwd, args, outPath, errPath);
    if (pid <= 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

inline ToolRun RunTool(const std::string& cwd, const std::vector<std::string>& args) {
    const std::string dir = cubbo::testsupport::MakeTempDir("cubbo-tool-run-");
    const std::string outPath = dir + "/out", errPath = dir + "/err";
    ToolRun run;
    run.status = RunToolToFiles(cwd, args, outPath, errPath);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    cubbo::testsupport::RemoveAll(dir);
    return run;
}

}  // namespace cubbo_cli_test
