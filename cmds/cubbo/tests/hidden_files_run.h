#pragma once

// Test support (Linux): runs the built tool as if some files of the system were missing or
// broken: in a private mount namespace where each of them reads as empty (/dev/null bound over
// it). Used to show which libraries a command loads, and what the user is told when one is
// missing. Needs the right to make a mount namespace (root); see kNoPrivateMount.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmds/cubbo/tests/tool_run.h"
#include "devserver/testsupport/dev_server.h"

namespace cubbo_cli_test {

// The file the system's loader finds for a shared library name ("libcurl.so.4"), or empty.
inline std::string SystemLibraryPath(const char* name) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return {};
    link_map* map = nullptr;
    std::string path;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
    ::dlclose(handle);
    return path;
}

// The exit status RunWithFilesHidden reports when the namespace could not be made.
inline constexpr int kNoPrivateMount = 125;

// Runs the tool in cwd with every file of `hidden` reading as empty, or as the file standIn.
inline ToolRun RunWithFilesHidden(const std::vector<std::string>& hidden, const std::string& cwd,
                                  const std::vector<std::string>& args,
                                  const std::string& standIn = "/dev/null") {
    const std::string dir = cubbo::testsupport::MakeTempDir("cubbo-hidden-");
    const std::string outPath = dir + "/out", errPath = dir + "/err";
    std::vector<std::string> all = {CUBBO_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(kNoPrivateMount);
        }
        for (const std::string& file : hidden) {
            if (::mount(standIn.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                ::_exit(kNoPrivateMount);
            }
        }
        if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ToolRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    cubbo::testsupport::RemoveAll(dir);
    return run;
}

}  // namespace cubbo_cli_test
