#pragma once

// Test support: a fresh folder under the system's temporary folder, removed with the object.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cornice/platform/utf8_path.h"

namespace cornice::platform {

class TempFolder {
  public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("cornice-platform-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path() const { return PathToUTF8(path_); }
    // The UTF-8 path of name inside the folder.
    std::string Join(const std::string& name) const { return PathToUTF8(path_ / PathFromUTF8(name)); }
    // Writes content to name inside the folder and returns its path.
    std::string Write(const std::string& name, const std::string& content) const {
        std::ofstream out(path_ / PathFromUTF8(name), std::ios::binary);
        out << content;
        EXPECT_TRUE(out.good()) << name;
        return Join(name);
    }

  private:
    std::filesystem::path path_;
};

}  // namespace cornice::platform
