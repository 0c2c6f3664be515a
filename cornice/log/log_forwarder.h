#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "cornice/core/http_client.h"
#include "cornice/log/handler.h"

namespace cornice::log {

// The background worker that posts forwarded records, one POST per record, in the order they
// were queued. The queue is bounded: a record that finds it full is dropped, so a slow or
// unreachable log API never holds up the threads that log. Answers and errors are ignored.
class LogForwarder {
  public:
    static constexpr std::size_t kQueueCapacity = 1024;

    // The process's one worker, started on first use; it lives until the process ends.
    static LogForwarder& Instance();

    // Queues the record for ingestUrl. False when the queue was full and the record dropped.
    bool Enqueue(std::string ingestUrl, std::string licenseKey, std::string appName, Record record);

    // Waits until every record queued so far has been posted (or given up), at most for limit;
    // false when the time ran out. For programs about to exit.
    bool Flush(std::chrono::milliseconds limit);

  private:
    struct Item {
        std::string ingestUrl;
        std::string licenseKey;
        std::string appName;
        Record record;
    };

    LogForwarder();
    void Run();

    std::shared_ptr<http::HttpClient> client_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::deque<Item> queue_;
    bool posting_ = false;
};

}  // namespace cornice::log
