#pragma once

// Test support: environment variables changed for the life of an object, for tests that point
// the code under test (or a tool it starts) at a server through its settings.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace cubbo::testsupport {

// Sets environment variables for the life of the object, restoring them afterwards.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets name to value, or removes it when value is empty (std::nullopt).
    void Set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        Apply(name, value);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) Apply(name, value);
    }

  private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace cubbo::testsupport
