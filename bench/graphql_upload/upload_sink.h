#pragma once

// A loopback HTTP/1.1 sink for upload benchmarks: reads each request body to its end (sized or
// chunked), counts and discards the bytes, and answers 200 with a small GraphQL answer. It
// answers "Expect: 100-continue" at once, as any real server would, so that no client waits.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class UploadSink {
  public:
    UploadSink();
    ~UploadSink();
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/query"; }
    // Body bytes of the last request that was read completely.
    std::uint64_t LastBodyBytes() const { return lastBodyBytes_; }

  private:
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    std::vector<std::thread> connections_;
    std::atomic<std::uint64_t> lastBodyBytes_{0};
};
