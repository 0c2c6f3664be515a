#pragma once

// A loopback HTTP proxy in front of the reference server that can misbehave on demand, for the
// fault tests: it forwards "/query", the token endpoint and "/files/..." downloads, rewriting
// the server's own address in answers so that download URLs lead through the proxy too.
//
//   Pass           forwards everything as it is
//   CutDownloads   sends the head and the first half of every download, then drops the
//                  connection (a file server that goes away in the middle of a transfer)
//   Stall          accepts requests and does not answer until the mode changes or the proxy
//                  is destroyed (a server that hangs)
//   Slow           answers every request after a delay

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace cubbo::faults {

class FaultProxy {
  public:
    enum class Mode { Pass, CutDownloads, Stall, Slow };

    // Listens on 127.0.0.1 on a free port in front of upstreamURL ("http://127.0.0.1:PORT").
    explicit FaultProxy(std::string upstreamURL);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    const std::string& url() const { return url_; }
    void SetMode(Mode mode);
    void SetSlowDelay(std::chrono::milliseconds delay) { slowDelay_ = delay; }

    // Downloads that were cut off, and requests that were held back, so far.
    int cutDownloads() const { return cutDownloads_; }
    int stalledRequests() const { return stalledRequests_; }

  private:
    // Holds a request while the mode is Stall; delays it in Slow mode.
    void Hold();
    void Forward(const httplib::Request& req, httplib::Response& res);

    std::string upstreamURL_;
    std::string upstreamHost_;
    int upstreamPort_ = 0;
    std::string url_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;

    std::mutex mu_;
    std::condition_variable changed_;
    Mode mode_ = Mode::Pass;
    bool stopping_ = false;
    std::atomic<std::chrono::milliseconds> slowDelay_{std::chrono::milliseconds(300)};
    std::atomic<int> cutDownloads_{0};
    std::atomic<int> stalledRequests_{0};
};

}  // namespace cubbo::faults
