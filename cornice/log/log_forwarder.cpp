/*
 * Callers put records into a queue, and one detached thread takes them out and sends them over
 * HTTP. mu_ guards queue_ and posting_: Enqueue signals ready_ to wake Run, and Run signals idle_
 * after a post so that Flush can look again. The post itself runs without the lock, so callers can
 * go on queueing meanwhile.
 */
#include "cornice/log/log_forwarder.h"

#include <chrono>
#include <thread>
#include <utility>

#include "cornice/log/newrelic_middleware.h"

namespace cornice::log {

namespace {

// One stalled POST must not stop forwarding for good: the worker gives up on it after this.
constexpr std::chrono::milliseconds kPostTimeout{30000};

}  // namespace

LogForwarder& LogForwarder::Instance() {
    // Never destroyed: the worker may still be sending while the process exits.
    static LogForwarder* const forwarder = new LogForwarder();
    return *forwarder;
}

LogForwarder::LogForwarder() : client_(http::DefaultHttpClient()) {
    // Started in the constructor body because by then every member that Run uses is initialized.
    std::thread([this] { Run(); }).detach();
}

bool LogForwarder::Enqueue(std::string ingestUrl, std::string licenseKey, std::string appName,
                           Record record) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Tested under the same lock as the push, so concurrent callers cannot overfill the queue.
        // The record being posted has already left it and does not count.
        if (queue_.size() >= kQueueCapacity) return false;
        queue_.push_back(Item{std::move(ingestUrl), std::move(licenseKey), std::move(appName),
                              std::move(record)});
    }
    ready_.notify_one();
    return true;
}

void LogForwarder::Run() {
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mu_);
            ready_.wait(lock, [this] { return !queue_.empty(); });
            item = std::move(queue_.front());
            queue_.pop_front();
            // Set in the same locked step as the pop; otherwise Flush could see an empty queue
            // while this record is still unsent.
            posting_ = true;
        }
        http::Request req;
        req.method = "POST";
        req.url = std::move(item.ingestUrl);
        req.headers = {{"Content-Type", "application/json"}, {"Api-Key", item.licenseKey}};
        req.body = ForwardedRecordJSON(item.record, item.appName);
        req.timeout = kPostTimeout;
        req.sink = [](std::string_view) -> cornice::Result<void> { return cornice::Ok(); };
        (void)client_->Do(req);  // nothing is retried or reported
        {
            std::lock_guard<std::mutex> lock(mu_);
            posting_ = false;
        }
        idle_.notify_all();
    }
}

bool LogForwarder::Flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    // Records that other threads queue during the wait prolong it.
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !posting_; });
}

}  // namespace cornice::log
