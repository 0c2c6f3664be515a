#pragma once

// Test support: a loopback stand-in for New Relic's log API that records every POST, for the
// tests of log forwarding (the logger's and the programs').

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cornice::log::testing {

struct Posted {
    std::string path;  // with the query, if any
    std::string apiKey;
    std::string contentType;
    std::string body;
};

// A loopback stand-in for the log API that records every POST. While held, it keeps each
// request waiting until released.
class LogSink {
  public:
    LogSink() {
        svr_.set_tcp_nodelay(true);  // answers in one go, not held back by delayed ACKs
        svr_.Post("/log/v1", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mu_);
            released_.wait(lock, [this] { return !held_; });
            posts_.push_back(Posted{req.target, req.get_header_value("Api-Key"),
                                    req.get_header_value("Content-Type"), req.body});
            arrived_.notify_all();
            res.status = 202;
            res.set_content("{\"requestId\":\"x\"}", "application/json");
        });
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LogSink() {
        Release();
        svr_.stop();
        thread_.join();
    }

    std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void Hold() {
        std::lock_guard<std::mutex> lock(mu_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            held_ = false;
        }
        released_.notify_all();
    }

    // Waits (up to a generous limit) until a post whose body contains marker has arrived.
    bool WaitFor(const std::string& marker,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mu_);
        return arrived_.wait_for(lock, limit, [&] {
            for (const Posted& p : posts_) {
                if (p.body.find(marker) != std::string::npos) return true;
            }
            return false;
        });
    }

    std::vector<Posted> Posts() {
        std::lock_guard<std::mutex> lock(mu_);
        return posts_;
    }

  private:
    httplib::Server svr_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable arrived_;
    std::condition_variable released_;
    bool held_ = false;
    std::vector<Posted> posts_;
};

}  // namespace cornice::log::testing
