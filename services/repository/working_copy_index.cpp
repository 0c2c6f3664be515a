#include "services/repository/working_copy_index.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "services/repository/file_utils.h"
#include "services/repository/paths.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;
namespace fs = std::filesystem;

bool ignorePath(const Repo& repo, const std::string& path, fs::file_type type) {
    if (type != fs::file_type::directory) return false;
    auto relative = RelPath(repo.RootDir, path);
    std::string rel = relative ? *relative : std::string();
    return rel == ".cubbo-cli" || rel == "deps" || rel == "artifacts";
}

namespace {

// What the walk found: the regular files in walk order with their keys and, when the walk or a
// key stopped it, the error met right after the last file listed.
struct WalkResult {
    std::vector<std::string> paths;
    std::vector<FileKey> keys;
    std::optional<Error> stop;
};

Error walkError(const char* op, const fs::path& path, const std::error_code& ec) {
    return Error(std::string(op) + " " + path.string() + ": " + ec.message());
}

// Visits one entry (already known to exist with the given type); returns false when the walk
// must stop, with the reason in result.stop.
bool visit(const Repo& repo, const fs::path& path, fs::file_type type, WalkResult& result) {
    if (ignorePath(repo, path.string(), type)) return true;
    if (type == fs::file_type::regular) {
        auto key = repo.fileKey(path.string());
        if (!key) {
            result.stop = key.error();
            return false;
        }
        result.paths.push_back(path.string());
        result.keys.push_back(std::move(*key));
        return true;
    }
    if (type != fs::file_type::directory) return true;  // links, pipes, sockets, devices

    std::error_code ec;
    std::vector<std::pair<std::string, fs::file_type>> entries;
    fs::directory_iterator it(path, ec);
    if (ec) {
        result.stop = walkError("open", path, ec);
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::file_status status = it->symlink_status(ec);
        if (ec) {
            result.stop = walkError("lstat", it->path(), ec);
            return false;
        }
        entries.emplace_back(it->path().filename().string(), status.type());
    }
    if (ec) {
        result.stop = walkError("readdir", path, ec);
        return false;
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, childType] : entries) {
        if (!visit(repo, path / name, childType, result)) return false;
    }
    return true;
}

WalkResult walkTree(const Repo& repo) {
    WalkResult result;
    std::error_code ec;
    fs::path root(repo.RootDir);
    // The root itself may be reached through a link (links inside the tree are not followed).
    fs::file_status status = fs::status(root, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        result.stop = walkError("stat", root, ec);
        return result;
    }
    visit(repo, root, status.type(), result);
    return result;
}

// Hashes paths on all cores. Every slot up to the first failure is filled; a worker skips the
// files after a known failure, since the sequential order would never reach them.
struct HashResults {
    std::vector<std::string> hashes;
    std::optional<std::size_t> firstFailure;
    std::optional<Error> error;
};

HashResults hashAll(const std::vector<std::string>& paths, const FileHasher& hasher,
                    unsigned workerCount) {
    HashResults out;
    out.hashes.resize(paths.size());
    std::vector<std::optional<Error>> errors(paths.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failedAt{std::numeric_limits<std::size_t>::max()};

    auto work = [&] {
        for (;;) {
            std::size_t i = next.fetch_add(1);
            if (i >= paths.size() || i > failedAt.load()) return;
            auto hash = hasher(paths[i]);
            if (hash) {
                out.hashes[i] = std::move(*hash);
                continue;
            }
            errors[i] = hash.error();
            std::size_t seen = failedAt.load();
            while (i < seen && !failedAt.compare_exchange_weak(seen, i)) {
            }
        }
    };

    if (workerCount == 0) workerCount = std::max(1u, std::thread::hardware_concurrency());
    std::size_t workers = std::min<std::size_t>(workerCount, paths.size());
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();

    std::size_t failed = failedAt.load();
    if (failed < paths.size()) {
        out.firstFailure = failed;
        out.error = errors[failed];
    }
    return out;
}

}  // namespace

Result<RevisionIndex> WorkingCopyIndex(const Repo& repo) {
    return workingCopyIndexWith(repo, getFileHash, 0);
}

Result<RevisionIndex> workingCopyIndexWith(const Repo& repo, const FileHasher& hasher,
                                           unsigned workers) {
    WalkResult walk = walkTree(repo);
    HashResults hashed = hashAll(walk.paths, hasher, workers);
    // A hash failure of a listed file comes before whatever stopped the walk after it.
    if (hashed.error) return *hashed.error;
    if (walk.stop) return *walk.stop;

    RevisionIndex index = NewRevisionIndex();
    for (std::size_t i = 0; i < walk.keys.size(); ++i) {
        index.Files[walk.keys[i]] = std::move(hashed.hashes[i]);
    }
    index.Deps = repo.BaseIndex.Deps;
    return index;
}

}  // namespace services::repository
