#pragma once

// Helpers of the working-copy integration tests (and of the fault tests, which build on them):
// one reference server per test binary, a service signed in to it, and small file helpers.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cornice/idam/token.h"
#include "devserver/testsupport/dev_server.h"
#include "services/cubbo/cubbo_service.h"

namespace services::repository::testing {

namespace fs = std::filesystem;

// Path (relative, "/"-separated) to content.
using Tree = std::map<std::string, std::string>;

inline void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteTree(const fs::path& root, const Tree& tree) {
    for (const auto& [rel, content] : tree) WriteFile(root / rel, content);
}

// The reference server shared by the tests of one binary, with a token in a scoped home.
class ServerEnvironment {
  public:
    static ServerEnvironment& Get() {
        static ServerEnvironment* env = new ServerEnvironment();
        return *env;
    }

    ::cubbo::testsupport::DevServer& server() { return *server_; }
    const std::string& tokenJson() const { return tokenJson_; }
    const std::string& home() const { return home_->path(); }

    std::shared_ptr<services::cubbo::CubboService> NewService(const std::string& baseURL = "") {
        services::cubbo::GraphQLOptions options;
        options.BaseURL = baseURL.empty() ? server_->url() : baseURL;
        auto token = cornice::idam::DecodeTokenJSON(tokenJson_);
        if (!token) throw std::runtime_error(token.error().message());
        options.Token = *token;
        auto service = services::cubbo::NewCubboService(options);
        if (!service) throw std::runtime_error(service.error().message());
        return *service;
    }

    // A folder holding tree, seeded as a new revision of title; returns the revision id.
    std::string Seed(const std::string& title, const Tree& tree,
                     const std::vector<std::string>& deps = {},
                     const std::vector<std::string>& artifacts = {},
                     const std::string& message = "seeded") {
        std::string dir = ::cubbo::testsupport::MakeTempDir("seed-");
        WriteTree(dir, tree);
        std::string revision = server_->Seed(title, dir, message, deps, artifacts);
        ::cubbo::testsupport::RemoveAll(dir);
        return revision;
    }

  private:
    ServerEnvironment() {
        server_ = ::cubbo::testsupport::DevServer::Start();
        // Valid for a day, so that no run of a binary, however slow, outlives it.
        tokenJson_ = server_->TokenJson(24 * 3600);
        home_ = std::make_unique<::cubbo::testsupport::ScopedHome>(tokenJson_);
    }

    std::unique_ptr<::cubbo::testsupport::DevServer> server_;
    std::string tokenJson_;
    std::unique_ptr<::cubbo::testsupport::ScopedHome> home_;
};

// A fresh temporary folder removed with the object; `path("x")` is a path inside it that does
// not exist yet.
class TempDir {
  public:
    TempDir() : path_(::cubbo::testsupport::MakeTempDir("wc-")) {}
    ~TempDir() { ::cubbo::testsupport::RemoveAll(path_); }
    std::string path(const std::string& name) const { return (fs::path(path_) / name).string(); }
    const std::string& root() const { return path_; }

  private:
    std::string path_;
};

}  // namespace services::repository::testing
