#pragma once

// A session D-Bus of the test's own: dbus-daemon started for the test and stopped with it, and
// DBUS_SESSION_BUS_ADDRESS pointing at it (set before Qt first touches the session bus).

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cubbo_daemon::testing {

class PrivateSessionBus {
  public:
    PrivateSessionBus() {
        FILE* out = popen("dbus-daemon --session --print-address=1 --print-pid=1 --fork", "r");
        if (out == nullptr) return;
        char line[1024];
        if (std::fgets(line, sizeof line, out) != nullptr) address_ = trim(line);
        if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
        pclose(out);
        if (!address_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSessionBus() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool ok() const { return !address_.empty() && pid_ > 0; }
    const std::string& address() const { return address_; }

  private:
    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }

    std::string address_;
    pid_t pid_ = 0;
};

}  // namespace cubbo_daemon::testing
