// What both ways of starting the reference server share (dev_server.cpp on POSIX,
// dev_server_wine.cpp on Windows), and the helpers that start no server: the repository's root,
// temporary folders and a temporary home folder.

#include <filesystem>
#include <random>
#include <stdexcept>

#include "cornice/core/hex.h"
#include "cornice/platform/make_dirs.h"
#include "cornice/platform/owner_only_file.h"
#include "cornice/platform/utf8_path.h"
#include "devserver/testsupport/dev_server.h"

#ifndef _WIN32
#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace cubbo::testsupport {

namespace fs = std::filesystem;
using cornice::platform::PathFromUTF8;
using cornice::platform::PathToUTF8;

namespace {

#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

}  // namespace

namespace detail {

std::vector<std::string> ServerArguments(const DevServerOptions& options) {
    std::vector<std::string> args;
    if (options.open) args.push_back("--open");
    if (options.approvePage) args.push_back("--approve-page");
    if (options.rejectBasic) args.push_back("--reject-basic");
    if (options.tokenTtlSeconds > 0) {
        args.push_back("--token-ttl");
        args.push_back(std::to_string(options.tokenTtlSeconds));
    }
    if (!options.seed.empty()) {
        args.push_back("--seed");
        args.push_back(options.seed);
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    return args;
}

std::vector<std::string> SeedArguments(const std::string& url, const std::string& title,
                                       const std::string& fromDir, const std::string& message,
                                       const std::vector<std::string>& deps,
                                       const std::vector<std::string>& artifacts) {
    std::vector<std::string> args = {"--server", url,     "--title",   title,
                                     "--from",   fromDir, "--message", message};
    for (const auto& d : deps) {
        args.push_back("--dep");
        args.push_back(d);
    }
    for (const auto& a : artifacts) {
        args.push_back("--artifact");
        args.push_back(a);
    }
    return args;
}

}  // namespace detail

std::string RepoRoot() {
    if (const char* env = std::getenv("CUBBO_SOURCE_DIR"); env != nullptr && *env != '\0')
        return env;
    return CUBBO_SOURCE_DIR;
}

#ifdef _WIN32

std::string MakeTempDir(const std::string& prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6];
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
        fs::path dir = fs::temp_directory_path() /
                       PathFromUTF8(prefix + cornice::HexLower(bytes, sizeof bytes));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) return PathToUTF8(dir);
        if (ec) throw std::runtime_error("mkdir " + PathToUTF8(dir) + ": " + ec.message());
    }
    throw std::runtime_error("no free temporary folder name for " + prefix);
}

#else

std::string MakeTempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    return pattern;
}

#endif

void RemoveAll(const std::string& path) {
    std::error_code ec;
    fs::remove_all(PathFromUTF8(path), ec);
}

ScopedHome::ScopedHome(const std::string& tokenJson) {
    path_ = MakeTempDir("cubbo-home-");
    env_.Set(kHomeVariable, path_);
    if (tokenJson.empty()) return;

    const std::string dir = PathToUTF8(PathFromUTF8(path_) / ".ferrovale");
    if (auto made = cornice::platform::MakeDirs(dir); !made) {
        throw std::runtime_error(made.error().message());
    }
    const std::string file = PathToUTF8(PathFromUTF8(dir) / "token");
    if (auto written = cornice::platform::ReplaceWithOwnerOnlyFile(file, tokenJson); !written) {
        throw std::runtime_error(written.error().message());
    }
}

ScopedHome::~ScopedHome() {
    RemoveAll(path_);
}

}  // namespace cubbo::testsupport
