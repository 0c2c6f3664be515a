#pragma once

// Test support: environment variables changed for the life of an object, for tests that point
// the code under test (or a tool it starts) at a server through its settings.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#ifdef _WIN32
#include "cornice/platform/wide_string.h"
#endif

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
            saved_[name] = Get(name);
        }
        Apply(name, value);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) Apply(name, value);
    }

  private:
    static std::optional<std::string> Get(const std::string& name) {
#ifdef _WIN32
        const wchar_t* old = ::_wgetenv(cornice::platform::Widen(name).c_str());
        if (old == nullptr) return std::nullopt;
        return cornice::platform::Narrow(old);
#else
        const char* old = std::getenv(name.c_str());
        if (old == nullptr) return std::nullopt;
        return std::string(old);
#endif
    }
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
        // UTF-16, which updates both the C runtime's copy and the process's own (an empty
        // value removes the variable).
        ::_wputenv_s(cornice::platform::Widen(name).c_str(),
                     cornice::platform::Widen(value.value_or("")).c_str());
#else
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
#endif
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace cubbo::testsupport
