#pragma once

// Helpers of the fault tests: the content-store check and the child process that runs an
// operation under a file-size limit or until it is killed. The reference server, its services,
// trees of files and temporary folders are those of the working-copy tests.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devserver/testsupport/dev_server.h"
#include "services/repository/file_utils.h"
#include "services/repository/repo.h"
#include "services/repository/tests/working_copy_support.h"

namespace cubbo::faults {

namespace fs = std::filesystem;
using services::repository::testing::ReadFile;
using services::repository::testing::ServerEnvironment;
using services::repository::testing::TempDir;
using services::repository::testing::Tree;
using services::repository::testing::WriteFile;

// Content that differs per seed, so that every file has its own content-store entry.
inline std::string Filler(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

// The working tree of root: every regular file outside ".cubbo-cli", "deps" and "artifacts".
inline Tree ReadWorkingTree(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        if (it.depth() == 0 && it->is_directory() &&
            (rel == ".cubbo-cli" || rel == "deps" || rel == "artifacts")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) tree[rel] = ReadFile(it->path()).value_or("");
    }
    return tree;
}

// Every content-store entry of the working copy at root: its name must be the SHA-256 of its
// content (an entry with any other content would later be taken as complete).
inline void ExpectContentStoreComplete(const fs::path& root) {
    const fs::path store = root / ".cubbo-cli" / "content";
    if (!fs::exists(store)) return;
    for (const auto& entry : fs::directory_iterator(store)) {
        const std::string name = entry.path().filename().string();
        if (!services::repository::regularFileExists(entry.path().string())) continue;
        if (name.size() != 64) continue;  // not an entry name (a transfer's temporary file)
        auto hash = services::repository::getFileHash(entry.path().string());
        ASSERT_TRUE(hash) << hash.error().message();
        EXPECT_EQ(*hash, name) << "incomplete content-store entry " << entry.path();
    }
}

// The helper program fault_child, running one operation (see fault_child.cpp).
class ChildProcess {
  public:
    struct Options {
        // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so that a write past the limit fails
        // with EFBIG instead of killing the process. 0: no limit.
        rlim_t fileSizeLimit = 0;
    };

    ChildProcess(const std::vector<std::string>& args, Options options) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> all{CUBBO_FAULT_CHILD};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            dup2(fds[1], STDOUT_FILENO);
            if (options.fileSizeLimit != 0) {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }

    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Reads the child's output until it holds `marker` or the child closes it; returns whether
    // the marker came.
    bool ReadUntil(const std::string& marker) {
        char buffer[4096];
        while (output_.find(marker) == std::string::npos) {
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads everything and waits for the child; returns its wait status.
    int Finish() {
        ReadUntil(std::string(1, '\0'));
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    // SIGKILL, then wait.
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    const std::string& output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

// Runs fault_child to its end; returns its output. Fails the test when it did not exit.
inline std::string RunChild(const std::vector<std::string>& args,
                            ChildProcess::Options options = {}) {
    ChildProcess child(args, options);
    const int status = child.Finish();
    EXPECT_TRUE(WIFEXITED(status)) << "fault_child ended by signal " << WTERMSIG(status);
    return child.output();
}

}  // namespace cubbo::faults
