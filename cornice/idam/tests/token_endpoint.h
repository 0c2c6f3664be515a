#pragma once

// A loopback HTTP server for the tests of token requests: answers every POST (and GET) with a
// handler given by the test and records each request it receives.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cornice::idam::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::string contentType;
    std::string authorization;  // empty when the request had none
    bool hasAuthorization = false;
};

class LoopbackEndpoint {
  public:
    using Handler = std::function<void(const RecordedRequest&, httplib::Response&)>;

    explicit LoopbackEndpoint(Handler handler) : handler_(std::move(handler)) {
        auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            RecordedRequest r;
            r.method = req.method;
            r.path = req.path;
            r.body = req.body;
            r.contentType = req.get_header_value("Content-Type");
            r.hasAuthorization = req.has_header("Authorization");
            r.authorization = req.get_header_value("Authorization");
            {
                std::lock_guard lock(mu_);
                requests_.push_back(r);
            }
            handler_(r, res);
        };
        server_.Post(".*", serve);
        server_.Get(".*", serve);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() has no effect on a server that is not running yet.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~LoopbackEndpoint() {
        server_.stop();
        thread_.join();
    }

    std::string URL(const std::string& path = "/idam/token/v4") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::vector<RecordedRequest> Requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

    std::size_t Count() const {
        std::lock_guard lock(mu_);
        return requests_.size();
    }

  private:
    Handler handler_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<RecordedRequest> requests_;
};

// A JSON token answer.
inline void AnswerJSON(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

}  // namespace cornice::idam::testing
