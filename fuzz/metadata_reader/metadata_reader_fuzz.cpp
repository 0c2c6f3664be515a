// Feeds arbitrary bytes to the metadata reader. Beyond "no crash, no leak, no hang, no
// unbounded allocation", every input that reads must survive a round trip through the writer
// (at two different first type ids), and every file key it holds must either be refused or
// lead to a path strictly inside the root and outside the metadata folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/repository/metadata_file.h"
#include "services/repository/paths.h"
#include "services/repository/repo.h"

namespace repository = services::repository;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    repository::Repo repo = repository::newRepo("/w/Logo");
    if (!repository::DecodeRepoData(bytes, repo)) return 0;

    for (std::int64_t firstId : {std::int64_t{64}, std::int64_t{300}}) {
        repository::Repo back;
        if (!repository::DecodeRepoData(repository::EncodeRepoData(repo, firstId), back) ||
            !(back == repo)) {
            std::abort();
        }
    }

    repository::Repo rooted = repo;
    rooted.RootDir = "/w/Logo";
    for (const auto& [key, sha] : repo.BaseIndex.Files) {
        cornice::Result<std::string> path = rooted.FileAbsPath(key);
        if (path && (!repository::IsStrictlyInside("/w/Logo", *path) ||
                     repository::IsStrictlyInside("/w/Logo/.cubbo-cli", *path) ||
                     *path == "/w/Logo/.cubbo-cli")) {
            std::abort();
        }
        cornice::Result<std::string> content = rooted.contentFilePath(sha);
        if (content && !repository::IsStrictlyInside(rooted.contentDir(), *content)) std::abort();
    }
    for (const auto& [name, dep] : repo.BaseIndex.Deps) {
        cornice::Result<std::string> dir = rooted.dependencyInstallDir(name);
        if (dir && repository::DirName(*dir) != rooted.dependenciesInstallDir()) std::abort();
    }
    return 0;
}
